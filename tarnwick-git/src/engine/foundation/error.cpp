/*
 * Turns a GitError into the text shown for it by visiting the variant in its kind. An alternative
 * that carries its own text gives it back as it is, the path errors go through translate, and the
 * UTF-8 fault is worded here in English.
 */
#include "tarnwick/git/error.h"

#include "tarnwick/base/i18n.h"

namespace tarnwick::git {
namespace {

// Gathers the call operators of several lambdas in one object, so overload resolution picks the
// lambda for the alternative held; one that no lambda accepts stops the build.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string error_text(const GitError& e) {
  return std::visit(Overload{
                        [](const GitError::RepoNotFound& v) { return translate("error.repo.notFound", {{"path", v.path}}); },
                        [](const GitError::Git& v) { return v.message; },
                        [](const GitError::Io& v) { return v.error.text(); },
                        [](const GitError::Message& v) { return v.text; },
                        [](const GitError::Utf8& v) {
                          // With length 1 and valid_up_to 5 this reads "invalid utf-8 sequence of
                          // 1 bytes from index 5"; without a length the input ended inside a
                          // sequence.
                          if (v.fault.length)
                            return "invalid utf-8 sequence of " + std::to_string(*v.fault.length) + " bytes from index " +
                                   std::to_string(v.fault.valid_up_to);
                          return "incomplete utf-8 byte sequence from index " + std::to_string(v.fault.valid_up_to);
                        },
                        [](const GitError::PathEncoding& v) { return translate("error.path.encoding", {{"path", v.path}}); },
                    },
                    e.kind);
}

}  // namespace tarnwick::git
