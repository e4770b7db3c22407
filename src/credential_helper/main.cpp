// tarnwick-credential-helper: git's credential helper on the desktop's Secret Service.
//
// git runs it as "<path> get|store|erase" with the credential's fields on standard input
// ("key=value" lines up to an empty line or the end) and, for "get", reads the fields it
// answers from standard output. Each credential is one item of the default collection,
// under the schema "dev.tarnwick.desktop.Git" with the attributes protocol, host (with
// its port), path (empty unless git sends one) and username, so `secret-tool search
// protocol https host example.com` finds it. A fourth action of ours, "check", only asks
// whether the Secret Service answers; the program uses it before it configures this helper.
//
// Nothing is logged or written to a file; the buffers that held a secret are wiped.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_service.h"
#include "platform/wipe.h"

namespace {

using tarnwick::platform::secret_error_text;
using tarnwick::platform::SecretWait;
using tarnwick::platform::WipedString;

const SecretSchema kSchema = {
    "dev.tarnwick.desktop.Git",
    SECRET_SCHEMA_NONE,
    {
        {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"path", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// More than any credential git sends; a longer input is refused, not cut.
constexpr std::size_t kMaxInput = 64 * 1024;

struct Credential {
  std::map<std::string, std::string> fields;  // the attributes we keep, by name
  WipedString password;
  bool has(const char* key) const { return fields.count(key) != 0; }
};

int fail(const std::string& text) {
  std::fprintf(stderr, "tarnwick-credential-helper: %s\n", text.c_str());
  return 1;
}

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Standard input up to the empty line that ends a credential, or its end.
std::optional<Credential> read_credential() {
  WipedString input;
  char buf[4096];
  while (input.str().find("\n\n") == std::string::npos) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) {
      explicit_bzero(buf, sizeof buf);
      return std::nullopt;
    }
    if (n == 0) break;
    input.str().append(buf, static_cast<std::size_t>(n));
    explicit_bzero(buf, sizeof buf);
    if (input.str().size() > kMaxInput) return std::nullopt;
  }
  Credential c;
  std::string_view rest = input.str();
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) break;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    // Only what names the item and its secret; the other fields (capabilities, expiry,
    // authentication headers) mean nothing to this store.
    if (key == "password") {
      c.password.str().assign(value);
    } else if (key == "protocol" || key == "host" || key == "path" || key == "username") {
      if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) return std::nullopt;
      c.fields[std::string(key)] = std::string(value);
    }
  }
  return c;
}

// The attributes of an item, or of a search (which then matches any user name when git
// sends none): an absent path is the empty path, so an item stored for one repository's
// path is not handed out for a host-wide request and the other way round.
GHashTable* attributes(const Credential& c) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  static const char kEmpty[] = "";
  g_hash_table_insert(t, const_cast<char*>("protocol"), const_cast<char*>(c.fields.at("protocol").c_str()));
  g_hash_table_insert(t, const_cast<char*>("host"), const_cast<char*>(c.fields.at("host").c_str()));
  auto path = c.fields.find("path");
  g_hash_table_insert(t, const_cast<char*>("path"),
                      const_cast<char*>(path == c.fields.end() ? kEmpty : path->second.c_str()));
  if (c.has("username"))
    g_hash_table_insert(t, const_cast<char*>("username"), const_cast<char*>(c.fields.at("username").c_str()));
  return t;
}

struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashUnref>;
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

int get(SecretService* service, const SecretWait& wait, const Credential& c) {
  Attributes attrs(attributes(c));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(
      service, &kSchema, attrs.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      wait.cancellable(), &error);
  if (error) return fail(secret_error_text(error));
  // The most recently changed item wins when several users are stored for one address.
  SecretItem* best = nullptr;
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (!best || secret_item_get_modified(item) > secret_item_get_modified(best)) best = item;
  }
  int status = 0;
  if (best) {
    SecretValue* value = secret_item_get_secret(best);
    GHashTable* found = secret_item_get_attributes(best);
    const char* user = static_cast<const char*>(g_hash_table_lookup(found, "username"));
    if (value && user) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      WipedString out("username=" + std::string(user) + "\npassword=");
      out.str().append(bytes, length);
      out.str().append("\n");
      // A secret holding a line break would be read as further fields.
      if (out.str().find('\0') == std::string::npos &&
          std::string_view(bytes, length).find_first_of("\r\n") == std::string_view::npos && !write_all(out.str()))
        status = 1;
    }
    if (value) secret_value_unref(value);
    g_hash_table_unref(found);
  }
  g_list_free_full(items, g_object_unref);
  return status;
}

int store(SecretService* service, const SecretWait& wait, const Credential& c) {
  if (!c.has("username") || c.password.str().empty()) return 0;  // git sends complete credentials only
  Attributes attrs(attributes(c));
  auto path = c.fields.find("path");
  std::string label = "Git: " + c.fields.at("protocol") + "://" + c.fields.at("host") +
                      (path == c.fields.end() || path->second.empty() ? "" : "/" + path->second) + " (" +
                      c.fields.at("username") + ")";
  // libsecret keeps its copy in memory that it wipes itself.
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(c.password.str().data(), static_cast<gssize>(c.password.str().size()), "text/plain"));
  GError* error = nullptr;
  gboolean ok = secret_service_store_sync(service, &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                          value.get(), wait.cancellable(), &error);
  if (!ok || error) return fail(secret_error_text(error));
  return 0;
}

int erase(SecretService* service, const SecretWait& wait, const Credential& c) {
  Attributes attrs(attributes(c));
  GError* error = nullptr;
  secret_service_clear_sync(service, &kSchema, attrs.get(), wait.cancellable(), &error);
  if (error) return fail(secret_error_text(error));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: tarnwick-credential-helper get|store|erase");
  const std::string_view action = argv[1];
  tarnwick::platform::SecretFailure why;
  if (action == "check") {
    SecretWait wait;
    SecretService* service = tarnwick::platform::secret_service_connect(wait, why);
    if (!service) return fail(tarnwick::platform::secret_failure_text(why));
    g_object_unref(service);
    return 0;
  }
  // Any other action git may add one day is no business of this store.
  if (action != "get" && action != "store" && action != "erase") return 0;
  std::optional<Credential> c = read_credential();
  if (!c) return fail("unreadable credential on standard input");
  if (!c->has("protocol") || !c->has("host")) return 0;  // nothing to name an item by
  // One bound for the whole errand, from the connection to the answer.
  SecretWait wait;
  SecretService* service = tarnwick::platform::secret_service_connect(wait, why);
  if (!service) return fail(tarnwick::platform::secret_failure_text(why));
  int status = action == "get"     ? get(service, wait, *c)
               : action == "store" ? store(service, wait, *c)
                                   : erase(service, wait, *c);
  g_object_unref(service);
  return status;
}
