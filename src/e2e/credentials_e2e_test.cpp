// A remote that asks for credentials, in the real window: git http-backend behind HTTP Basic
// authentication on 127.0.0.1, gnome-keyring on the test's private session bus. The program
// has no terminal, so git can only fail and the page must ask.
#include <gtest/gtest.h>

#include "../tests/git_http_server.h"
#include "repo_fixture.h"

using namespace tarnwick::e2e;
using tarnwick::testing::GitHttpServer;

namespace {

const std::string kUser = "ana";
const std::string kPassword = "pa55 w:rd=ñ'\"";

using CredentialsE2E = WindowSuite;

TEST_F(CredentialsE2E, APushRefusedForWantOfCredentialsAsksStoresThemAndSucceedsOnRetry) {
  ASSERT_TRUE(Keyring::get().ready()) << "not the Secret Service meant on the session bus: " << Keyring::get().log();
  fs::path repo = repo_with_remote(work(), "creds");
  fs::path bare = work() / "creds-remote.git";
  GitHttpServer server(work(), kUser, kPassword);
  const std::string url = server.url("creds-remote.git");
  ASSERT_TRUE(run_git(repo, {"remote", "set-url", "origin", url}));
  write_file(repo / "notes.txt", "first line\nsecond line\n");
  ASSERT_TRUE(run_git(repo, {"commit", "-q", "-am", "Second line"}));
  const std::string before = git_output(bare, {"rev-parse", "main"});

  open(repo, {{"tarnwick.ui.detailTab", "changes"}});
  ASSERT_TRUE(s().wait_for("document.querySelector('.sync-push.accent:not([disabled])')"));
  ASSERT_TRUE(click(".sync-push"));
  std::string refused = settled();
  EXPECT_NE(refused.find("error"), std::string::npos) << refused;
  EXPECT_GT(server.refused(), 0);
  EXPECT_EQ(server.authorized(), 0);
  EXPECT_EQ(git_output(bare, {"rev-parse", "main"}), before);

  // The failed push offers a retry, which asks for the credentials first.
  ASSERT_TRUE(click_text(".toast.error .toast-actions .btn", "Reintentar")) << refused;
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card .auth-user')"));
  EXPECT_EQ(s().script("return document.activeElement === document.querySelector('.auth-user');"), true);
  EXPECT_EQ(s().script("return document.querySelector('.sheet-actions .btn.primary').disabled;"), true);
  type(".auth-user", kUser);
  type(".auth-secret", kPassword);
  shot("credentials-sheet");
  ASSERT_TRUE(click(".sheet-actions .btn.primary"));
  EXPECT_TRUE(toast_shown("Push completado"));
  EXPECT_EQ(s().script("return document.querySelector('.sheet-card') === null;"), true);

  EXPECT_EQ(git_output(bare, {"rev-parse", "main"}), git_output(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(git_output(bare, {"log", "-1", "--format=%s", "main"}), "Second line");
  EXPECT_GT(server.authorized(), 0);
  // Kept in the Secret Service under the remote's address, and nowhere in the repository.
  auto [found, secret] = Keyring::find({"protocol", "http", "host", server.host(), "username", kUser});
  EXPECT_TRUE(found);
  EXPECT_EQ(secret, kPassword);
  EXPECT_EQ(read_file(repo / ".git" / "config").find(kPassword), std::string::npos);
  EXPECT_EQ(s().script("return document.body.textContent.includes(arguments[0]);", tarnwick::Json::array({kPassword})),
            false);
}

}  // namespace
