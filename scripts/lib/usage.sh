# How a script tells its use: sourced by every script that a developer runs (scripts/*, .ci/run)
# first of all, before it changes folder, and used before anything is installed or built, so that
# a mistyped option stops the script at once. A script's usage is its opening comment (from its
# second line to its first line that is not a comment): what a reader of the file sees is what
# --help prints.
#
#   usage                      prints the usage
#   refuse MESSAGE             prints MESSAGE and the usage on stderr and ends the script
#                              (status 2)
#   other_option ARG           for an argument the script does not take itself: -h and --help
#                              print the usage and end the script (status 0); anything else is
#                              refused
#   takes_no_arguments ARG...  for a script that takes none: other_option for the first ARG
#   choose NAME OPTION         sets the variable NAME to OPTION without its dashes; refuses
#                              OPTION when an earlier option has set NAME (one kind of build at
#                              a time)
#   needs_value OPTION ARG...  given an option and what follows it, refuses the option when no
#                              value follows (another option is no value)

# The script's own file, found from the folder it was started in.
script_file=$(realpath -- "$0")

usage() {
  awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$script_file"
}

refuse() {
  {
    echo "$0: $1"
    echo
    usage
  } >&2
  exit 2
}

other_option() {
  case "$1" in
    -h | --help)
      usage
      exit 0
      ;;
    -*) refuse "unknown option: $1" ;;
    *) refuse "unexpected argument: $1" ;;
  esac
}

takes_no_arguments() {
  [ "$#" -eq 0 ] || other_option "$1"
}

choose() {
  [ -z "${!1}" ] || refuse "$2 and --${!1} exclude each other"
  printf -v "$1" '%s' "${2#--}"
}

needs_value() {
  if [ "$#" -lt 2 ] || [[ "$2" == -* ]]; then
    refuse "$1 needs a value"
  fi
}
