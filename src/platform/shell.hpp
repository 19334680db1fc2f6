#pragma once
// The window shell: one native window showing the page that the program carries, and the
// invoke bridge through which that page calls the program's commands.
//
// The page sees a global object `shell` with one function, `shell.invoke(name, args)`. It
// returns a promise that resolves with the command's JSON value or rejects with its error
// text (a plain string). `args` is a JSON object; left out, it is {}.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace platform {

// A file carried inside the program: the key it is asked for by ("/index.html"), its bytes as
// stored and its size as served. The Linux program stores its files compressed with Brotli;
// the Windows program, which has no Brotli decoder, stores them as they are.
struct EmbeddedFile {
  enum class Encoding { brotli, identity };

  std::string_view key;
  std::span<const std::uint8_t> stored;
  std::size_t size = 0;
  Encoding encoding = Encoding::brotli;
};

struct ShellConfig {
  std::string label;  // the window's name among the shell's windows
  std::string title;
  int width = 0;  // logical pixels
  int height = 0;
  std::span<const EmbeddedFile> page;
  std::string start_page;  // the key of the page the window opens
  std::string content_security_policy;
  std::span<const EmbeddedFile> icons;  // PNG images of the window icon
  std::string identifier;               // the application's; names the web engine's own data folder
  // What the window shows in place of the page where the page cannot be shown (Windows without
  // its web engine's runtime): lines of text, asked for once setup has run.
  std::function<std::vector<std::string>()> plain_text;
};

// Answers one invoke call. Copies share the call; the first resolve or reject settles it and
// any later one is ignored, from whichever thread they come. A call that is dropped without
// an answer is rejected, so the page never waits for ever.
class Responder {
 public:
  // Gets (true, the value as JSON text) or (false, the error text), exactly once, on the
  // thread that answered; the shell takes it from there to the page.
  using Settle = std::function<void(bool ok, std::string payload)>;

  Responder(std::string command, Settle settle);

  void resolve(const nlohmann::json& value) const;
  // For records whose members keep their declared order (nlohmann::json sorts its keys).
  void resolve_ordered(const nlohmann::ordered_json& value) const;
  void reject(std::string error) const;

 private:
  struct Call;
  std::shared_ptr<Call> call_;
};

// Takes a call: returns false when it does not know the command (the shell then rejects the
// call with command_not_found), else answers through the responder, now or later.
// Called on the main thread.
using InvokeHandler = std::function<bool(std::string_view name, nlohmann::json args, Responder responder)>;

// Runs once on the main thread first of all, before the display is opened and the window built,
// and so before the page is loaded: no call arrives before it has returned. An error ends the
// program.
using SetupHook = std::function<Result<void>()>;

// The shell's own rejection texts.
std::string command_not_found(std::string_view command);
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view message);

// The Content-Type a page file is served with, by the extension of its key.
const char* content_type(std::string_view key);

// Runs `setup`, then builds the window and runs the event loop on the calling thread until the
// window is closed. Fails when `setup` fails or the window cannot be loaded or built.
Result<void> run_shell(const ShellConfig& config, const SetupHook& setup, InvokeHandler handler);

}  // namespace platform
