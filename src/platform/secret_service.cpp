#include "platform/secret_service.h"

namespace tarnwick::platform {

std::string secret_error_text(GError* e) {
  std::string message = e && e->message ? e->message : "unknown error";
  bool unreachable = e && (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR ||
                           (e->domain == SECRET_ERROR && (e->code == SECRET_ERROR_IS_LOCKED ||
                                                          e->code == SECRET_ERROR_NO_SUCH_OBJECT)));
  if (e) g_error_free(e);
  if (unreachable) return "Couldn't access platform secure storage: " + message;
  return "Platform secure storage failure: " + message;
}

SecretService* secret_service_connect(std::string& why) {
  GError* error = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!s) {
    why = secret_error_text(error);
    return nullptr;
  }
  if (error) g_error_free(error);
  return s;
}

}  // namespace tarnwick::platform
