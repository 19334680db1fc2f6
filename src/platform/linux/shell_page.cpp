// The page files, served to the view from the program's own memory.

#include <brotli/decode.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/linux/shell_internal.hpp"

namespace platform::shell_internal {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& config = *static_cast<const ShellConfig*>(data);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  auto file = std::ranges::find(config.page, path, &EmbeddedFile::key);
  if (file == config.page.end()) {
    return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "no page file " + std::string(path));
  }
  auto body = decompress(*file);
  if (!body) return finish_with_error(request, G_IO_ERROR_INVALID_DATA, body.error());

  const auto size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type(file->key));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", config.content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", content_type(file->key));
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

Result<std::string> decompress(const EmbeddedFile& file) {
  if (file.encoding == EmbeddedFile::Encoding::identity) {
    return Result<std::string>(boost::system::in_place_value, file.stored.begin(), file.stored.end());
  }
  std::string text(file.size, '\0');
  std::size_t decoded = text.size();
  auto result = BrotliDecoderDecompress(file.stored.size(), file.stored.data(), &decoded,
                                        reinterpret_cast<std::uint8_t*>(text.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
    return fail("page file " + std::string(file.key) + " is damaged");
  }
  return Result<std::string>(boost::system::in_place_value, std::move(text));
}

void serve_page(WebKitWebContext* context, const ShellConfig& config) {
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, const_cast<ShellConfig*>(&config),
                                         nullptr);
}

}  // namespace platform::shell_internal
