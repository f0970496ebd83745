/*
 * Serves the embedded page files to the web view under asset_scheme. Each request's path is looked
 * up in the AssetTable, decompressed and answered with status 200 and a content type chosen by
 * extension; an unknown path gets 404 and a file that fails to decompress gets 500 with the error
 * text. register_asset_scheme installs serve_asset on the default web context with only the
 * table's address as user data, so the table has to stay alive while requests can arrive.
 */
#include <memory>
#include <string>

#include "shell/window.hpp"

namespace tosvik {
namespace {

// Called by GLib when the GBytes wrapping the decompressed vector is released.
void free_bytes(gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }

// Takes over the caller's reference to `body`, dropped at the end; the response reads from a
// memory stream over it.
void finish_with(WebKitURISchemeRequest* request, GBytes* body, int status, const char* reason,
                 std::string_view content_type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The page's own fetches read the type from the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void serve_not_found(WebKitURISchemeRequest* request, std::string_view path) {
  const std::string text = "not found: " + std::string(path);
  finish_with(request, g_bytes_new(text.data(), text.size()), 404, "Not Found", "text/plain; charset=utf-8");
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetTable*>(data);
  const char* requested = webkit_uri_scheme_request_get_path(request);
  // A missing or empty path is served as "/", which is looked up as "/index.html".
  const std::string_view path = requested != nullptr && *requested != '\0' ? requested : "/";
  const EmbeddedAsset* asset = assets->find(path == "/" ? "/index.html" : path);
  if (asset == nullptr) return serve_not_found(request, path);
  auto bytes = decompress_asset(*asset);
  if (!bytes) {
    const std::string text = bytes.error().message;
    // The decompression error message becomes the text body of the 500 answer.
    return finish_with(request, g_bytes_new(text.data(), text.size()), 500, "Internal Server Error",
                       "text/plain; charset=utf-8");
  }
  // The vector moves to the heap so the GBytes can point at its data without a copy; free_bytes
  // deletes it when the GBytes goes.
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  finish_with(request, g_bytes_new_with_free_func(owned->data(), owned->size(), free_bytes, owned), 200, "OK",
              content_type_for(asset->path));
}

}  // namespace

void register_asset_scheme(const AssetTable& assets) {
  WebKitWebContext* context = webkit_web_context_get_default();
  // The cast only fits the gpointer parameter; serve_asset reads the table through a const
  // pointer.
  webkit_web_context_register_uri_scheme(context, asset_scheme, serve_asset, const_cast<AssetTable*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme);
}

}  // namespace tosvik
