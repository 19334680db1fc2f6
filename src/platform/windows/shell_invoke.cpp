// The invoke bridge of the Windows shell: calls come in as JSON text over the web view's
// messages, answers go back with the call's document key and id, to the document that made
// the call only.

#include <optional>
#include <string>
#include <utility>

#include "common/strict_json/document.hpp"
#include "common/strict_json/records.hpp"
#include "platform/shell_call.hpp"
#include "platform/windows/invoke_bridge_script.hpp"
#include "platform/windows/shell_internal.hpp"
#include "platform/windows/wide.hpp"

namespace platform::windows {
namespace {

// Where the answer to a call goes: the calling document's key and the call's number in that
// document, whatever JSON values the script gave.
struct Address {
  nlohmann::json document;
  nlohmann::json id;
};

void read_members(strict_json::RecordReader& r, Address& out) {
  r.required("document", out.document);
  r.required("id", out.id);
}

// A call with the address of its answer; the call itself, or why the page's call is rejected.
struct AddressedCall {
  Address address;
  Result<ShellCall> call;
};

// A message without an address cannot be answered and is not a call.
std::optional<AddressedCall> read_call(std::wstring_view text) {
  auto document = strict_json::parse_strict(narrow(text));
  if (!document) return std::nullopt;
  // Read as the call is: a member given twice counts with its last value.
  auto address = strict_json::read_value<Address>(document->value, nullptr);
  if (!address) return std::nullopt;
  return AddressedCall{std::move(*address), read_shell_call(document->value)};
}

std::wstring answer_text(const nlohmann::json& key, const nlohmann::json& id, bool ok,
                         const std::string& payload) {
  const auto dump = [](const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // A resolved payload is JSON text already.
  const std::string text =
      ok ? R"({"document":)" + dump(key) + R"(,"id":)" + dump(id) + R"(,"ok":true,"value":)" + payload + "}"
         : dump({{"document", key}, {"id", id}, {"ok", false}, {"error", payload}});
  return widen(text);
}

std::string bridge_script() {
  const auto& file = invoke_bridge_files().front();
  return {file.stored.begin(), file.stored.end()};
}

}  // namespace

HRESULT InvokeBridge::attach(const ComPtr<ICoreWebView2>& webview, std::function<void(HRESULT)> added) {
  webview_ = webview;
  auto received = make_com<MessageReceived>(
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_message(args); });
  // A new document (a load, a reload, the error page after its process ended) replaces the
  // one that made the calls still under way. A move within the document is no new document.
  auto loading = make_com<ContentLoading>([this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
    ++document_;
    return S_OK;
  });
  HRESULT result = events_.add(webview_, &ICoreWebView2::add_WebMessageReceived,
                               &ICoreWebView2::remove_WebMessageReceived, received.Get());
  if (SUCCEEDED(result))
    result = events_.add(webview_, &ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
                         loading.Get());
  if (FAILED(result)) return result;
  auto completed = make_com<ScriptAdded>([added = std::move(added)](HRESULT result, LPCWSTR) {
    added(result);
    return S_OK;
  });
  return webview_->AddScriptToExecuteOnDocumentCreated(widen(bridge_script()).c_str(), completed.Get());
}

void InvokeBridge::detach() {
  events_.clear();
  webview_.Reset();
  ++document_;
}

HRESULT InvokeBridge::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The bridge is for the program's own pages only.
  CoTaskText source;
  if (FAILED(args->get_Source(source.out())) || !own_page(source.view())) return S_OK;
  CoTaskText text;
  if (FAILED(args->TryGetWebMessageAsString(text.out()))) return S_OK;
  auto call = read_call(text.view());
  if (!call) return S_OK;

  // Answers may come from any thread, and after the window has gone: they travel by the
  // window's handle, and only the UI thread touches the web view.
  auto settle = [window = window_, this, document = document_, key = call->address.document,
                 id = call->address.id](bool ok, std::string payload) {
    post_task(window,
              [this, document, message = answer_text(key, id, ok, payload)] { answer(document, message); });
  };
  take_call(std::move(call->call), handler_, std::move(settle));
  return S_OK;
}

void InvokeBridge::answer(std::uint64_t document, const std::wstring& message) {
  // The page that asked is gone: PostWebMessageAsJson would hand its answer to the page shown
  // now, whose own calls have numbers of their own.
  if (document != document_ || !webview_) return;
  // The navigation filter keeps the view on the program's pages; should anything else be shown
  // all the same, it gets no answer of the program's.
  CoTaskText source;
  if (FAILED(webview_->get_Source(source.out())) || !own_page(source.view())) return;
  webview_->PostWebMessageAsJson(message.c_str());
}

}  // namespace platform::windows
