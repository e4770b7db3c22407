/*
 * Bounds blocking libsecret calls in time and sorts their errors into kinds a user can act on. A
 * SecretWait runs a timer thread that cancels the call when the limit passes; the cancelled call
 * returns a GError, which secret_failure turns into kNoAnswer. The wait must therefore outlive
 * each call that uses its cancellable.
 */
#include "platform/secret_service.h"

namespace tarnwick::platform {

SecretWait::SecretWait(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
  // Sleeps until done_ is set or the limit passes. The condition is tested before sleeping as
  // well, so a very short use that ends before the thread gets here is not missed.
  timer_ = std::thread([this, limit] {
    std::unique_lock<std::mutex> hold(lock_);
    if (!done_changed_.wait_for(hold, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
  });
}

SecretWait::~SecretWait() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = true;
  }
  // The thread may still use the cancellable, so it is woken and joined before the reference is
  // dropped.
  done_changed_.notify_one();
  timer_.join();
  g_object_unref(cancellable_);
}

SecretFailure secret_failure(GError* e) {
  // The message is copied here because the error is freed below; a null error becomes kFailure
  // with "unknown error". Timeouts are tested first, since the later test for any D-Bus or I/O
  // error would file them as kMissing.
  SecretFailure f{SecretTrouble::kFailure, e && e->message ? e->message : "unknown error"};
  if (e) {
    // A call cancelled by its bound, or one D-Bus gave up waiting on.
    if ((e->domain == G_IO_ERROR && (e->code == G_IO_ERROR_CANCELLED || e->code == G_IO_ERROR_TIMED_OUT)) ||
        (e->domain == G_DBUS_ERROR && (e->code == G_DBUS_ERROR_NO_REPLY || e->code == G_DBUS_ERROR_TIMEOUT ||
                                       e->code == G_DBUS_ERROR_TIMED_OUT)))
      f.trouble = SecretTrouble::kNoAnswer;
    else if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED)
      f.trouble = SecretTrouble::kLocked;
    else if (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR ||
             (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_NO_SUCH_OBJECT))
      f.trouble = SecretTrouble::kMissing;
    g_error_free(e);
  }
  return f;
}

std::string secret_failure_text(const SecretFailure& f) {
  switch (f.trouble) {
    case SecretTrouble::kNoAnswer:
      return "Couldn't access platform secure storage: no answer within " + std::to_string(kSecretWaitLimit.count()) +
             " s (" + f.detail + ")";
    case SecretTrouble::kLocked:
    case SecretTrouble::kMissing:
      return "Couldn't access platform secure storage: " + f.detail;
    case SecretTrouble::kFailure:
      break;
  }
  return "Platform secure storage failure: " + f.detail;
}

std::string secret_error_text(GError* e) { return secret_failure_text(secret_failure(e)); }

// The caller owns the returned reference. On failure the result is null and why is filled; on
// success why is left untouched.
SecretService* secret_service_connect(const SecretWait& wait, SecretFailure& why) {
  GError* error = nullptr;
  // Opening the session here puts that exchange under the same time limit.
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, wait.cancellable(), &error);
  if (!s) {
    why = secret_failure(error);
    return nullptr;
  }
  if (error) g_error_free(error);
  return s;
}

}  // namespace tarnwick::platform
