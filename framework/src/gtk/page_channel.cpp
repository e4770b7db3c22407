// Calls from the page: each message the bridge posts is checked (own page, key, call text)
// and handed to a framework plugin or the program's handler; the answer goes back through
// WebKit's reply object on the main thread.
#include <atomic>
#include <cstring>

#include "app_impl.h"
#include "main_queue.h"
#include "plugins.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/fw/call_text.h"
#include "tarnwick/fw/reply_parts.h"
#include "tarnwick/fw/runtime.h"
#include "tarnwick/fw/z85.h"

namespace tarnwick::fw {

namespace {

std::string reply_ok(const std::string& value_json) { return "{\"ok\":true,\"value\":" + value_json + "}"; }
std::string reply_err(const std::string& error_json) { return "{\"ok\":false,\"error\":" + error_json + "}"; }

// Answers one page call through WebKit's reply object, on the main thread. A long array
// is held in `parts` and answered with how to fetch it (see reply_parts.h).
class WebReply : public Reply {
 public:
  WebReply(WebKitScriptMessageReply* r, JSCContext* ctx, ReplyParts& parts)
      : reply_(webkit_script_message_reply_ref(r)), ctx_(JSC_CONTEXT(g_object_ref(ctx))), parts_(parts) {}
  ~WebReply() override {
    if (!answered_.exchange(true)) send(reply_err(json_quote("the command ended without an answer")));
    WebKitScriptMessageReply* r = reply_;
    JSCContext* c = ctx_;
    post_to_main([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  void resolve(std::string json_text) override {
    if (answered_.exchange(true)) return;
    std::vector<std::string> pieces = split_array_text(json_text);
    if (pieces.empty()) return send(reply_ok(json_text));
    ReplyParts* held = &parts_;
    post_to_main([answer = hold(), held, pieces = std::move(pieces)]() mutable {
      std::size_t count = pieces.size();
      long long id = held->keep(std::move(pieces));
      answer("{\"ok\":true,\"parts\":{\"id\":" + std::to_string(id) + ",\"count\":" + std::to_string(count) + "}}");
    });
  }
  // One part of a long reply, never cut again.
  void resolve_whole(std::string json_text) {
    if (!answered_.exchange(true)) send(reply_ok(json_text));
  }
  void reject(std::string json_text) override {
    if (!answered_.exchange(true)) send(reply_err(json_text));
  }

 private:
  // Answers with one envelope on the main thread; the reply object and its context stay
  // referenced until then.
  std::function<void(const std::string&)> hold() {
    WebKitScriptMessageReply* r = webkit_script_message_reply_ref(reply_);
    JSCContext* c = JSC_CONTEXT(g_object_ref(ctx_));
    auto held = std::shared_ptr<void>(nullptr, [r, c](void*) {
      g_object_unref(c);
      webkit_script_message_reply_unref(r);
    });
    return [r, c, held](const std::string& envelope) {
      // One string carries the envelope; the page's runtime unwraps it.
      GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
      JSCValue* v = jsc_value_new_string_from_bytes(c, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
    };
  }
  void send(std::string envelope) {
    post_to_main([answer = hold(), envelope = std::move(envelope)] { answer(envelope); });
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  ReplyParts& parts_;
  std::atomic<bool> answered_{false};
};

}  // namespace

void AppImpl::on_message(WebKitWebView* view, JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  auto reply = std::make_shared<WebReply>(raw_reply, jsc_value_get_context(value), reply_parts);
  WebViewEntry* entry = entry_for(view);
  if (!entry || !is_page_uri(webkit_web_view_get_uri(view)) || !jsc_value_is_string(value)) {
    reply->reject(json_quote("calls are accepted only from the program's own page"));
    return;
  }
  char* text = jsc_value_to_string(value);
  auto parsed = parse_call(text);
  g_free(text);
  if (auto* refusal = std::get_if<std::string>(&parsed)) {
    reply->reject(json_quote(*refusal));
    return;
  }
  auto& call = std::get<ParsedCall>(parsed);
  Json& msg = call.message;
  // A call names a command; the runtime's fetch of a long reply's part names the part.
  bool keyed = msg.is_object() && msg.contains("key") && msg["key"].is_string();
  bool part = keyed && !msg.contains("cmd") && msg.contains("part");
  if (!keyed || (!part && (!msg.contains("cmd") || !msg["cmd"].is_string()))) {
    reply->reject(json_quote("malformed call"));
    return;
  }
  if (!constant_time_equal(msg["key"].get<std::string>(), key)) {
    reply->reject(json_quote("invalid invoke key"));
    return;
  }
  if (part) {
    const Json& p = msg["part"];
    std::optional<std::string> text;
    if (p.is_object() && p.contains("id") && p["id"].is_number_integer() && p.contains("index") &&
        p["index"].is_number_unsigned())
      text = reply_parts.take(p["id"].get<long long>(), p["index"].get<std::size_t>());
    if (text) reply->resolve_whole(std::move(*text));
    else reply->reject(json_quote("no such part of a reply"));
    Runtime::get().memory_released();
    return;
  }
  const std::string& cmd = msg["cmd"].get_ref<const std::string&>();
  if (cmd.size() > kQuotedPrefixBytes) {
    // No command has so long a name; the refusal quotes only its start.
    reply->reject(json_quote("Command " + quoted_prefix(cmd) + " not found"));
    return;
  }
  if (auto refusal = parsed_call_refusal(call, cmd)) {
    reply->reject(json_quote(*refusal));
    return;
  }
  Invoke inv;
  inv.name = msg["cmd"].get<std::string>();
  inv.args = msg.contains("args") ? msg["args"] : Json::object();
  inv.reply = reply;
  inv.window = entry->native;
  inv.events = events();
  inv.state = managed;
  if (inv.name.starts_with("plugin:")) {
    if (auto refusal = ctx.permissions.check(inv.name, entry->config.label, true)) {
      reply->reject(json_quote(*refusal));
      return;
    }
    handle_plugin(*entry, inv);
    return;
  }
  std::string name = inv.name;
  if (!handler || !handler(inv)) reply->reject(json_quote("Command " + name + " not found"));
}

void AppImpl::handle_plugin(WebViewEntry& entry, Invoke& inv) {
  PluginContext pc;
  pc.version = ctx.version;
  pc.product_name = ctx.product_name;
  pc.identifier = ctx.identifier;
  pc.permissions = &ctx.permissions;
  pc.window = entry.window;
  pc.listen = [this](std::string event, long long handler) { return listen(std::move(event), handler); };
  pc.unlisten = [this](long long id) { unlisten(id); };
  pc.has_plugin = [this](Plugin p) { return has(p); };
  run_plugin_command(pc, inv);
}

}  // namespace tarnwick::fw
