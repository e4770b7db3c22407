/*
 * Turns the application's errors into the code and message pair a failed command answers with. An
 * AppError enters through from_app_error, and app_error_message picks the text by the alternative
 * its variant holds, passing AI and worktree errors on to a helper that visits their own variant.
 * The text is built at that moment, so a later change of language leaves an existing CommandError
 * as it was. to_json then gives the pair its JSON form.
 */
#include "lib/command_error.h"

#include "tarnwick/base/i18n.h"

namespace tarnwick::app {
namespace {

// Spelled as UTF-8 bytes, so the result does not depend on the compiler's source charset. The
// space after \x94 also ends that escape: a hex digit there would be read as part of it.
constexpr const char* kSeparator = " \xE2\x80\x94 ";  // space, em dash, space

// Merges several lambdas into one visitor, and the using line puts their call operators in one
// overload set. With no catch-all lambda in the lists below, a new alternative that none of them
// accepts stops the build.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

std::string ai_message(const ai::AiError& e) {
  // Each lambda returns a string by value, as std::visit needs one common return type, so the
  // result outlives the error.
  return std::visit(Overload{
                        [](const ai::AiError::Http& v) { return v.text; },
                        [](const ai::AiError::Auth& v) { return translate("error.ai.auth") + kSeparator + v.detail; },
                        [](const ai::AiError::Json& v) { return v.text; },
                        [](const ai::AiError::RateLimit&) { return translate("error.ai.rateLimit"); },
                        [](const ai::AiError::Provider& v) {
                          // With status 503 and message "busy", the translated sentence is filled
                          // with "503" and followed by " — busy".
                          return translate("error.ai.provider", {{"status", std::to_string(v.status)}}) + kSeparator + v.message;
                        },
                        [](const ai::AiError::Sanitized&) { return translate("error.ai.sanitized"); },
                        [](const ai::AiError::ProviderNotFound& v) { return translate("error.ai.providerNotFound", {{"name", v.name}}); },
                        [](const ai::AiError::Other& v) { return v.text; },
                    },
                    e.kind);
}

std::string worktree_message(const core::WorktreeError& e) {
  return std::visit(Overload{
                        [](const core::WorktreeError::Git& v) { return v.text; },
                        [](const core::WorktreeError::Io& v) { return v.error.text(); },
                        [](const core::WorktreeError::Json& v) { return v.text; },
                        [](const core::WorktreeError::PathEncoding& v) { return translate("error.path.encoding", {{"path", v.path}}); },
                    },
                    e.kind);
}

}  // namespace

std::string app_error_message(const core::AppError& error) {
  using A = core::AppError;
  return std::visit(Overload{
                        [](const git::GitError& e) { return git::error_text(e); },
                        [](const ai::AiError& e) { return ai_message(e); },
                        [](const core::WorktreeError& e) { return worktree_message(e); },
                        [](const A::NotOpen& v) { return translate("error.app.notOpen", {{"id", v.id}}); },
                        [](const A::NoStaged&) { return translate("error.app.noStaged"); },
                        [](const A::SanitizerBlocked&) { return translate("error.app.sanitizerBlocked"); },
                        [](const A::NoBaseBranch&) { return translate("error.app.noBaseBranch"); },
                        [](const A::NoCommitsAhead& v) { return translate("error.app.noCommitsAhead", {{"base", v.base}}); },
                        [](const A::ConflictNotFound& v) { return translate("error.app.conflictNotFound", {{"path", v.path}}); },
                        [](const A::ConflictTooLarge& v) { return translate("error.app.conflictTooLarge", {{"path", v.path}}); },
                        [](const A::InvalidProfileId& v) { return translate("error.app.invalidProfileId", {{"id", v.id}}); },
                        [](const A::InvalidProfilesDir& v) { return translate("error.app.invalidProfilesDir", {{"dir", v.dir}}); },
                        [](const A::ProfileTextNul&) { return translate("error.app.profileNul"); },
                        [](const A::ProfileNameLineBreak&) { return translate("error.app.profileNameLine"); },
                    },
                    error.kind);
}

// Every kind of AppError gets the same code, so only the message tells them apart.
CommandError CommandError::from_app_error(core::AppError error) {
  return CommandError{"operation", app_error_message(error)};
}

// Both members are written even when their strings are empty.
Json CommandError::to_json() const {
  Json j = Json::object();
  j["code"] = code;
  j["message"] = message;
  return j;
}

}  // namespace tarnwick::app
