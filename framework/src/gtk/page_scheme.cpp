// The page's assets under the local scheme: each request is answered from the embedded
// asset table, an HTML page with its content security policy.
#include "app_impl.h"
#include "tarnwick/fw/assets.h"

namespace tarnwick::fw {

// An unknown path, an address outside the page and a failed decompression all leave bytes empty
// and end in the same not-found error.
void AppImpl::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const AssetEntry* e = nullptr;
  if (ctx.assets && is_page_uri(uri))
    e = resolve_request(*ctx.assets, path ? path : "/");
  std::optional<std::string> bytes = e ? brotli_decompress(e->data, e->size) : std::nullopt;
  if (!bytes) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The memory stream reads this buffer without copying it, and WebKit may read after this
  // function has returned. The string therefore lives on the heap, attached to the stream, and is
  // deleted when the stream is finalized.
  auto* owned = new std::string(std::move(*bytes));
  GInputStream* stream = g_memory_input_stream_new_from_data(owned->data(), static_cast<gssize>(owned->size()),
                                                             nullptr);
  g_object_set_data_full(G_OBJECT(stream), "bytes", owned, +[](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
  std::string type(content_type_for(e->path));
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The match is exact: only a bare "text/html" from content_type_for, with no charset parameter,
  // gets the policy header.
  if (type == "text/html") {
    std::string csp = csp_header(ctx.content_security_policy, ctx.assets->csp_hashes(e->path));
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes ownership of headers, so unlike resp and stream they are not released
  // below.
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

}  // namespace tarnwick::fw
