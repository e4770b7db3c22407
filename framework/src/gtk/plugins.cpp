// The framework's own commands that the page may call: application information, dialogs,
// the clipboard, the opener, the window buttons and event subscriptions.
#include "plugins.h"

#include <gio/gio.h>

#include <filesystem>

#include "tarnwick/base/json.h"

namespace tarnwick::fw {
namespace {

void reject_text(Invoke& inv, const std::string& text) { inv.reply->reject(json_quote(text)); }
void resolve(Invoke& inv, const Json& v) { inv.reply->resolve(to_json_text(v)); }

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// An empty result means the call has already been rejected here: the caller must return without
// answering again.
std::optional<std::string> string_arg(Invoke& inv, const char* key) {
  const Json* v = member(inv.args, key);
  if (!v || !v->is_string()) {
    reject_text(inv, "invalid args `" + std::string(key) + "` for command `" + inv.name + "`: expected a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

// ---- dialog

// A flag of the dialog options: absent or null is false; another type refuses the call.
std::optional<bool> option_flag(Invoke& inv, const Json& options, const char* key) {
  const Json* v = member(options, key);
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  // As with string_arg, the empty optional tells the caller that the refusal is already sent,
  // which differs from a flag that is false.
  reject_text(inv, "invalid args `options` for command `" + inv.name + "`: `" + key + "` expected a boolean");
  return std::nullopt;
}

// Returns as soon as the chooser is shown. The answer comes later from the response handler: a
// path, a list of paths, or null when the user cancels.
void dialog_open_or_save(PluginContext& pc, Invoke& inv, bool save) {
  // Options that are not an object are refused: a dialog opened on a misread call would
  // answer for something the page never asked.
  const Json* given = member(inv.args, "options");
  if (given && !given->is_null() && !given->is_object()) {
    reject_text(inv, "invalid args `options` for command `" + inv.name + "`: expected an object");
    return;
  }
  Json options = given && given->is_object() ? *given : Json::object();
  auto directory_flag = option_flag(inv, options, "directory");
  if (!directory_flag) return;
  auto multiple_flag = option_flag(inv, options, "multiple");
  if (!multiple_flag) return;
  bool directory = *directory_flag, multiple = *multiple_flag;
  // save is tested first, so a save call with directory set to true still gets a save chooser.
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>() : "";
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), pc.window, action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple && !save);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
    std::string p = options["defaultPath"].get<std::string>();
    std::error_code ec;
    // An existing directory is simply opened. Otherwise a save splits the path: "/home/u/a.txt"
    // opens "/home/u" and suggests the name "a.txt", while a bare "a.txt" only suggests the name.
    // An open call preselects the file. With ec, a failed lookup counts as "not a directory"
    // instead of throwing.
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    } else if (save) {
      auto path = std::filesystem::path(p);
      if (path.has_parent_path()) gtk_file_chooser_set_current_folder(fc, path.parent_path().c_str());
      gtk_file_chooser_set_current_name(fc, path.filename().c_str());
    } else {
      gtk_file_chooser_set_filename(fc, p.c_str());
    }
  }
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      if (!f.is_object()) continue;
      // An extension is given without its dot: "png" becomes the pattern "*.png". The chooser
      // takes over the new filter's floating reference, so there is no unref.
      GtkFileFilter* filter = gtk_file_filter_new();
      if (f.contains("name") && f["name"].is_string()) gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
  }
  // The dialog outlives this call and its inv, so it carries its own counted copy of the reply,
  // deleted together with the chooser. If no response ever comes, releasing the last copy lets the
  // reply's destructor answer, as WebReply does.
  auto* reply = new std::shared_ptr<Reply>(inv.reply);
  g_object_set_data_full(G_OBJECT(chooser), "reply", reply, +[](gpointer p) { delete static_cast<std::shared_ptr<Reply>*>(p); });
  // The handler is a plain C callback that captures nothing, so the flag travels as object data.
  // It repeats the condition given to set_select_multiple, which keeps the answer's shape in step
  // with what the user could select.
  g_object_set_data(G_OBJECT(chooser), "multiple", GINT_TO_POINTER(multiple && !save));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                     auto& r = *static_cast<std::shared_ptr<Reply>*>(g_object_get_data(G_OBJECT(d), "reply"));
                     bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "multiple"));
                     Json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       Json list = Json::array();
                       for (GSList* l = files; l; l = l->next) {
                         // The JSON array copies the text, so the name can be freed at once; the
                         // caller owns both the names and the list.
                         list.push_back(static_cast<char*>(l->data));
                         g_free(l->data);
                       }
                       g_slist_free(files);
                       // With multiple set, even one chosen file is answered as a list, ["/a"];
                       // without it the answer is the plain string "/a".
                       if (many) answer = list;
                       else if (!list.empty()) answer = list[0];
                     }
                     r->resolve(to_json_text(answer));
                     // Gives up the reference taken at creation, and with it the stored reply that
                     // r refers to, so r must not be used after this.
                     g_object_unref(d);
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void dialog_message(PluginContext& pc, Invoke& inv) {
  std::string message = inv.args.contains("message") && inv.args["message"].is_string()
                            ? inv.args["message"].get<std::string>() : "";
  std::string title = inv.args.contains("title") && inv.args["title"].is_string() ? inv.args["title"].get<std::string>() : "";
  // The "%s" format keeps percent signs in the page's message as text instead of reading them as
  // conversions.
  GtkWidget* d = gtk_message_dialog_new(pc.window, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  auto* reply = new std::shared_ptr<Reply>(inv.reply);
  g_object_set_data_full(G_OBJECT(d), "reply", reply, +[](gpointer p) { delete static_cast<std::shared_ptr<Reply>*>(p); });
  // The response code is ignored: closing the dialog by other means than its button also answers
  // "Ok".
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint, gpointer) {
                     auto& r = *static_cast<std::shared_ptr<Reply>*>(g_object_get_data(G_OBJECT(dlg), "reply"));
                     r->resolve("\"Ok\"");
                     gtk_widget_destroy(GTK_WIDGET(dlg));
                   }),
                   nullptr);
  gtk_widget_show(d);
}

// ---- opener

void open_url(PluginContext& pc, Invoke& inv) {
  auto url = string_arg(inv, "url");
  if (!url) return;
  // on_message has checked the command's name; this checks the address itself. Without a
  // permission set each address is refused.
  if (!pc.permissions || !pc.permissions->opener_allows(*url)) {
    reject_text(inv, "Not allowed to open url " + *url);
    return;
  }
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "the address could not be opened";
    if (err) g_error_free(err);
    reject_text(inv, text);
    return;
  }
  resolve(inv, nullptr);
}

// Checks each path before anything is shown, so one bad entry refuses the whole call. Then it asks
// the desktop's file manager over D-Bus to select the items, and failing that opens a containing
// folder.
void reveal_item_in_dir(PluginContext&, Invoke& inv) {
  const Json* paths = member(inv.args, "paths");
  if (!paths || !paths->is_array() || paths->empty()) {
    reject_text(inv, "invalid args `paths` for command `reveal_item_in_dir`: expected a list of paths");
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  std::string first_parent;
  for (const auto& p : *paths) {
    if (!p.is_string()) {
      reject_text(inv, "invalid args `paths` for command `reveal_item_in_dir`: expected a list of paths");
      return;
    }
    std::filesystem::path path = p.get<std::string>();
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink still counts as existing and can
    // be shown. A lookup error goes to ec and reads as not existing.
    if (!path.is_absolute() || !std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
      reject_text(inv, "the path does not exist: " + path.string());
      return;
    }
    GFile* f = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(f);
    g_variant_builder_add(&uris, "s", uri);
    // Keeps the parent of the first path that has one, for the fallback below. The root has none,
    // so for "/" and "/home/a" it is the address of "/home".
    if (first_parent.empty()) {
      GFile* parent = g_file_get_parent(f);
      if (parent) {
        char* puri = g_file_get_uri(parent);
        first_parent = puri;
        g_free(puri);
        g_object_unref(parent);
      }
    }
    g_free(uri);
    g_object_unref(f);
  }
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  bool shown = false;
  if (bus) {
    // Blocks the calling thread for up to 5,000 ms. Errors are not collected: a null result is
    // enough to choose the fallback. g_variant_new consumes the builder, which is why only the
    // branch without a bus clears it.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                              nullptr, nullptr);
    if (r) {
      shown = true;
      g_variant_unref(r);
    }
    g_object_unref(bus);
  } else {
    g_variant_builder_clear(&uris);
  }
  if (err) g_error_free(err);
  // With several items in different folders, only the first folder found is opened here. If no
  // path had a parent, the call still resolves with null.
  if (!shown && !first_parent.empty()) {
    // No file manager answers on the bus: open the folder that holds the item.
    GError* e2 = nullptr;
    shown = g_app_info_launch_default_for_uri(first_parent.c_str(), nullptr, &e2);
    if (!shown) {
      std::string text = e2 ? e2->message : "no file manager could show the item";
      if (e2) g_error_free(e2);
      reject_text(inv, text);
      return;
    }
  }
  resolve(inv, nullptr);
}

// ---- window

void window_command(PluginContext& pc, Invoke& inv, std::string_view cmd) {
  GtkWindow* w = pc.window;
  if (!w) {
    reject_text(inv, "window not found");
    return;
  }
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  // A window not yet realized has no GdkWindow and counts as not maximized.
  bool maximized = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_MAXIMIZED);
  if (cmd == "minimize") {
    gtk_window_iconify(w);
  } else if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
    if (maximized) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
  } else if (cmd == "close") {
    // Sends a delete event from the main loop, as the window's close button would, so a handler
    // can still refuse it and the reply below is issued first.
    gtk_window_close(w);
  } else if (cmd == "is_maximized") {
    // The one command with a value to return; the others fall through to the null answer at the
    // end.
    resolve(inv, maximized);
    return;
  } else if (cmd == "start_dragging") {
    // The call carries no button event, so the drag starts from the pointer's present position on
    // the screen, as a press of button 1.
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
  } else {
    reject_text(inv, "Command " + inv.name + " not found");
    return;
  }
  resolve(inv, nullptr);
}

}  // namespace

// Expects a name that starts with "plugin:", which on_message has tested; remove_prefix does not
// check it. The views point into inv.name, so that string must stay unchanged while they are in
// use.
void run_plugin_command(PluginContext& pc, Invoke& inv) {
  std::string_view name = inv.name;
  name.remove_prefix(std::string_view("plugin:").size());
  auto bar = name.find('|');
  // "plugin:dialog|open" gives plugin "dialog" and cmd "open". Without a bar, find returns npos,
  // so plugin takes the whole rest and cmd is empty.
  std::string_view plugin = name.substr(0, bar), cmd = bar == std::string_view::npos ? "" : name.substr(bar + 1);

  if (plugin == "app") {
    if (cmd == "version") return resolve(inv, pc.version);
    if (cmd == "name") return resolve(inv, pc.product_name);
    if (cmd == "identifier") return resolve(inv, pc.identifier);
  } else if (plugin == "event") {
    if (cmd == "listen") {
      const Json* event = member(inv.args, "event");
      const Json* handler = member(inv.args, "handler");
      if (!event || !event->is_string() || !handler || !handler->is_number_integer())
        return reject_text(inv, "invalid args for command `listen`: expected an event name and a handler");
      return resolve(inv, pc.listen(event->get<std::string>(), handler->get<long long>()));
    }
    if (cmd == "unlisten") {
      const Json* id = member(inv.args, "eventId");
      if (!id || !id->is_number_integer())
        return reject_text(inv, "invalid args `eventId` for command `unlisten`: expected an integer");
      // The integer is the one that listen answered with; null is answered whether or not such a
      // subscription existed.
      pc.unlisten(id->get<long long>());
      return resolve(inv, nullptr);
    }
  } else if (plugin == "dialog" && pc.has_plugin(Plugin::Dialog)) {
    if (cmd == "open") return dialog_open_or_save(pc, inv, false);
    if (cmd == "save") return dialog_open_or_save(pc, inv, true);
    if (cmd == "message") return dialog_message(pc, inv);
  } else if (plugin == "clipboard-manager" && pc.has_plugin(Plugin::Clipboard)) {
    if (cmd == "write_text") {
      auto text = string_arg(inv, "text");
      if (!text) return;
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(cb, text->c_str(), static_cast<gint>(text->size()));
      // Asks the desktop's clipboard manager to keep the text, so that it can outlast the program.
      gtk_clipboard_store(cb);
      return resolve(inv, nullptr);
    }
  } else if (plugin == "opener" && pc.has_plugin(Plugin::Opener)) {
    if (cmd == "open_url") return open_url(pc, inv);
    if (cmd == "reveal_item_in_dir") return reveal_item_in_dir(pc, inv);
  } else if (plugin == "window") {
    return window_command(pc, inv, cmd);
  }
  // Reached by an unknown plugin, an unknown command of a known one, and a plugin the program has
  // not enabled: the page gets the same answer for all three.
  reject_text(inv, "Command " + inv.name + " not found");
}

}  // namespace tarnwick::fw
