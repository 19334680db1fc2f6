// The Windows platform layer under wine: the roaming folder, saving through a temporary file,
// appends to paths that are not ASCII, the system's error texts, port names, the listener's hold
// on its port, sockets kept from child processes and TCP links. Texts of the system are compared
// with what FormatMessageW says at run time: wine's wording differs from Windows'.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "bridge/config.hpp"
#include "bridge/fiscal/link.hpp"
#include "bridge/server.hpp"
#include "platform/descriptors.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/io_error.hpp"
#include "platform/serial.hpp"
#include "platform/spooler.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::IoError;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  return names;
}

// The system's own message for a code, as the error texts must carry it; a code the system
// has no message for is named by its number.
std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) return "Unknown error " + std::to_string(code);
  std::wstring text(buffer, length);
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  const auto utf8 = fs::path(text).u8string();
  return {utf8.begin(), utf8.end()};
}

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A folder whose name is not ASCII, inside a temporary folder.
class PolishFolder : public testing::Test {
 protected:
  fs::path folder() const { return dir_ / fs::path(u8"Łódź"); }
  test_support::TempDir dir_;
};

TEST(ConfigFolder, IsTheRoamingApplicationDataFolderJoinedWithTheIdentifier) {
  wchar_t* roaming = nullptr;
  ASSERT_EQ(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming), S_OK);
  const fs::path expected = fs::path(roaming) / "com.rorirevi.ririvuvezuz";
  ::CoTaskMemFree(roaming);
  const auto folder = platform::config_folder("com.rorirevi.ririvuvezuz");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, expected);
}

TEST_F(PolishFolder, SaveCreatesTheMissingFoldersAndWritesTheFile) {
  const auto path = folder() / "a" / "ririv-uvezuz.json";
  const auto saved = config::save_config(path, config::BridgeConfig::make_default());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(path).substr(0, 2), "{\n");
}

TEST_F(PolishFolder, SaveReplacesTheWholeContentAndLeavesNoTemporaryFile) {
  fs::create_directories(folder());
  const auto path = folder() / "ririv-uvezuz.json";
  std::ofstream(path, std::ios::binary) << std::string(10000, 'x');
  const auto config = config::BridgeConfig::make_default();
  ASSERT_TRUE(config::save_config(path, config));
  EXPECT_EQ(read_file(path), config::write_config(config));
  EXPECT_THAT(names_in(folder()), testing::ElementsAre("ririv-uvezuz.json"));
}

TEST_F(PolishFolder, SaveOverAFolderGivesTheSystemErrorAndKeepsIt) {
  const auto path = folder() / "ririv-uvezuz.json";
  fs::create_directories(path);
  const auto saved = config::save_config(path, config::BridgeConfig::make_default());
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), testing::EndsWith(")"));
  EXPECT_THAT(saved.error(), testing::HasSubstr(" (os error "));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_THAT(names_in(folder()), testing::ElementsAre("ririv-uvezuz.json"));
}

TEST_F(PolishFolder, FolderBlockedByAFileGivesTheSystemError) {
  fs::create_directories(folder());
  std::ofstream(folder() / "file") << "x";
  const auto saved = config::save_config(folder() / "file" / "sub" / "ririv-uvezuz.json",
                                         config::BridgeConfig::make_default());
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), testing::HasSubstr(" (os error "));
}

TEST_F(PolishFolder, AppendCreatesTheFileAndNeverTruncatesIt) {
  fs::create_directories(folder());
  const auto path = folder() / "paragon.bin";
  const auto utf8 = path.u8string();
  const std::string text(utf8.begin(), utf8.end());
  ASSERT_TRUE(platform::append_to_file(text, bytes("first\n")));
  ASSERT_TRUE(platform::append_to_file(text, bytes("second\n")));
  EXPECT_EQ(read_file(path), "first\nsecond\n");
}

TEST_F(PolishFolder, AppendInAMissingFolderFails) {
  const auto path = folder() / "missing" / "paragon.bin";
  const auto utf8 = path.u8string();
  const auto appended = platform::append_to_file(std::string(utf8.begin(), utf8.end()), bytes("x"));
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind(), IoError::Kind::NotFound);
}

TEST(AppendToFile, EmptyPathFails) {
  EXPECT_FALSE(platform::append_to_file("", bytes("x")));
}

struct CodeCase {
  DWORD code;
  IoError::Kind kind;
  const char* name;
};

void PrintTo(const CodeCase& c, std::ostream* out) {
  *out << c.name;
}

class SystemError : public testing::TestWithParam<CodeCase> {};

TEST_P(SystemError, KeepsTheSystemsTextAndCodeAndKind) {
  const auto error = IoError::from_os(static_cast<int>(GetParam().code));
  EXPECT_EQ(error.kind(), GetParam().kind);
  EXPECT_EQ(error.os_code(), static_cast<int>(GetParam().code));
  EXPECT_EQ(error.text(), system_text(GetParam().code) + " (os error " + std::to_string(GetParam().code) + ")");
}

INSTANTIATE_TEST_SUITE_P(Codes, SystemError,
                         testing::Values(CodeCase{ERROR_FILE_NOT_FOUND, IoError::Kind::NotFound, "FileNotFound"},
                                         CodeCase{ERROR_ACCESS_DENIED, IoError::Kind::PermissionDenied,
                                                  "AccessDenied"},
                                         CodeCase{WSAECONNREFUSED, IoError::Kind::ConnectionRefused,
                                                  "ConnectionRefused"},
                                         CodeCase{WSAECONNRESET, IoError::Kind::ConnectionReset, "ConnectionReset"},
                                         CodeCase{WSAETIMEDOUT, IoError::Kind::TimedOut, "TimedOut"},
                                         CodeCase{ERROR_SEM_TIMEOUT, IoError::Kind::TimedOut, "SemaphoreTimeout"},
                                         CodeCase{WSAEWOULDBLOCK, IoError::Kind::WouldBlock, "WouldBlock"}),
                         [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

TEST(SystemError, LastErrorIsTheThreadsLastError) {
  ::SetLastError(ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(IoError::last_os_error().os_code(), ERROR_PATH_NOT_FOUND);
}

TEST(SerialPort, NameBecomesADevicePathOnce) {
  EXPECT_EQ(platform::serial_device_path("COM12"), "\\\\.\\COM12");
  EXPECT_EQ(platform::serial_device_path("\\\\.\\COM3"), "\\\\.\\COM3");
}

TEST(SerialPort, PortThatDoesNotExistIsASystemError) {
  const auto port = platform::open_serial("COM99", {});
  ASSERT_FALSE(port);
  EXPECT_TRUE(port.error().os_code());
  EXPECT_FALSE(platform::probe_serial("COM99"));
}

TEST(Spooler, QueueThatDoesNotExistIsOffline) {
  const std::string data = "x";
  const auto printed = platform::print_raw("No such queue", bytes(data));
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), "printer_offline");
}

// ---- The listener ---------------------------------------------------------------------------

// Here SO_REUSEADDR would let a second copy of the program listen beside the first; the
// listener holds its port with SO_EXCLUSIVEADDRUSE, and no other socket binds it, even one
// asking to share it.
TEST(Listener, HoldsItsPortAlone) {
  boost::asio::io_context io;
  auto first = server::bind_listener(io.get_executor(), 0);
  ASSERT_TRUE(first) << first.error().message();
  BOOL exclusive = FALSE;
  int size = sizeof exclusive;
  ASSERT_EQ(::getsockopt(first->native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                         reinterpret_cast<char*>(&exclusive), &size),
            0);
  EXPECT_TRUE(exclusive);
  const auto port = first->local_endpoint().port();
  const auto second = server::bind_listener(io.get_executor(), port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), boost::asio::error::address_in_use);
  boost::asio::ip::tcp::acceptor sharing(io, boost::asio::ip::tcp::v4());
  sharing.set_option(boost::asio::socket_base::reuse_address(true));
  boost::system::error_code error;
  sharing.bind({boost::asio::ip::address_v4::loopback(), port}, error);
  EXPECT_EQ(error, boost::asio::error::access_denied);
}

TEST(Sockets, AreKeptFromChildProcesses) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(acceptor.native_handle()));
  ASSERT_TRUE(::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  platform::keep_from_children(acceptor.native_handle());
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(handle, &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

// A TCP link to a device served by this test: a request goes out, the reply frame comes back,
// and a peer that closes is seen at once.
TEST(TcpLink, WritesARequestAndReadsTheReplyFrame) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  std::string request(4, '\0');
  std::thread device([&] {
    auto socket = acceptor.accept();
    boost::asio::read(socket, boost::asio::buffer(request));
    boost::asio::write(socket, boost::asio::buffer(std::string("noise\x02reply\x03")));
  });
  auto link = fiscal::connect_tcp("127.0.0.1", acceptor.local_endpoint().port(), std::chrono::seconds(30));
  ASSERT_TRUE(link) << link.error().text();
  ASSERT_TRUE(link->write(bytes("ping")));
  const auto frame = link->read_frame(std::chrono::seconds(30), fiscal::FrameKind::StxEtx);
  device.join();
  ASSERT_TRUE(frame) << frame.error().text();
  EXPECT_EQ(std::string(frame->begin(), frame->end()), "\x02reply\x03");
  EXPECT_EQ(request, "ping");
  const auto closed = link->read_frame(std::chrono::seconds(30), fiscal::FrameKind::StxEtx);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), "printer closed the connection");
}

TEST(TcpLink, RefusedConnectionIsTheSystemsError) {
  boost::asio::io_context io;
  // Bound but not listening: a connect is refused at once.
  boost::asio::ip::tcp::socket held(io);
  held.open(boost::asio::ip::tcp::v4());
  held.bind({boost::asio::ip::address_v4::loopback(), 0});
  const auto link = fiscal::connect_tcp("127.0.0.1", held.local_endpoint().port(), std::chrono::seconds(30));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind(), IoError::Kind::ConnectionRefused);
}

TEST(TcpLink, SilentDeviceGivesNoReplyAtTheDeadline) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  auto link = fiscal::connect_tcp("127.0.0.1", acceptor.local_endpoint().port(), std::chrono::seconds(30));
  ASSERT_TRUE(link) << link.error().text();
  auto device = acceptor.accept();
  const auto frame = link->read_frame(std::chrono::milliseconds(200), fiscal::FrameKind::StxEtx);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().text(), "no reply");
}

}  // namespace
