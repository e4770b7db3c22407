// Base URL parsing and the checks of custom endpoints.
#include <gtest/gtest.h>

#include "tarnwick/ai/url.h"

using namespace tarnwick::ai;

// Checks URL parsing and the endpoint check against two tables of inputs. The first test compares
// each input's serialized form, or expects no result at all. The second feeds strings to
// check_base_url and folds either outcome, the accepted base URL or the refusal, into one string
// to compare. The tests share no state, and a new case is one more row.
TEST(BaseUrl, HostParsing) {
  struct Case {
    std::string in;
    std::optional<std::string> serialized;  // none: does not parse
  };
  std::vector<Case> cases = {
      {"http://localhost:11434/v1", "http://localhost:11434/v1"},
      {"HTTP://LocalHost:80/v1/", "http://localhost/v1/"},
      {"http://127.1:8080", "http://127.0.0.1:8080/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://017700000001/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://127.0.0.1./x", "http://127.0.0.1/x"},
      {"http://[::1]:9/x", "http://[::1]:9/x"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[::ffff:169.254.169.254]/", "http://[::ffff:a9fe:a9fe]/"},
      {"https://B\xC3\xBC" "cher.example/v1", "https://xn--bcher-kva.example/v1"},
      {"https://api.example.com\\v1", "https://api.example.com/v1"},
      {"https:api.example.com/v1", "https://api.example.com/v1"},
      {"https://u:p@api.example.com/v1", "https://u:p@api.example.com/v1"},
      {"https://api.example.com/a b", "https://api.example.com/a%20b"},
      {"https://exa%41mple.com/", "https://exaample.com/"},
      {"", std::nullopt},
      {"api.example.com/v1", std::nullopt},
      {"http://", std::nullopt},
      {"http://1.2.3.4.5/", std::nullopt},
      {"http://256.0.0.1/", std::nullopt},
      {"http://1.2.3.09/", std::nullopt},
      {"http://foo.0x/", std::nullopt},  // ends in a number ("0x" is 0), so every label must be one
      {"http://[::1/", std::nullopt},
      {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
      {"http://exa mple.com/", std::nullopt},
      {"http://a<b/", std::nullopt},
      {"http://host:99999/", std::nullopt},
      {"http://u@/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = parse_absolute_url(c.in);
    if (c.serialized) {
      // Must be an ASSERT: the next check dereferences the result, so an empty one has to end the
      // test here.
      ASSERT_TRUE(u) << c.in;
      EXPECT_EQ(u->serialize(), *c.serialized) << c.in;
    } else {
      EXPECT_FALSE(u) << c.in << " -> " << (u ? u->serialize() : "");
    }
  }
}

TEST(BaseUrl, EndpointChecks) {
  struct Case {
    std::string in;
    // One string can hold both outcomes because an accepted URL contains "://" and none of the
    // refusal words do.
    std::string expect;  // the base URL, or the refusal
  };
  // Only letters, digits and hyphens, so it can stand in the user info unescaped, as name or as
  // password.
  const std::string key = std::string("sk") + "-proj-" + "Ab12Cd34Ef56Gh78Ij90";
  std::vector<Case> cases = {
      {"http://localhost:11434/v1", "http://localhost:11434/v1"},
      {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1"},
      {"http://127.1:11434/v1", "http://127.0.0.1:11434/v1"},
      {"http://[::1]:11434/v1", "http://[::1]:11434/v1"},
      {"https://api.example.com/v1//", "https://api.example.com/v1"},
      {"https://api.example.com", "https://api.example.com"},
      {"http://127.0.0.1.example.com/v1", "httpOnly"},
      {"http://example.com/v1", "httpOnly"},
      {"http://169.254.169.254/", "httpOnly"},
      {"https://169.254.169.254/", "hostBlocked"},
      {"https://0xA9FEA9FE/", "hostBlocked"},
      {"https://[fe80::1]/", "hostBlocked"},
      {"https://[febf::1]/", "hostBlocked"},
      {"https://[::ffff:169.254.169.254]/", "hostBlocked"},
      {"https://[::ffff:a9fe:1]/", "hostBlocked"},
      {"https://[fec0::1]/", "https://[fec0::1]"},
      // a query or fragment, even an empty one, is refused: the paths go after the base
      {"https://api.example.com/v1?key=abc", "query"},
      {"http://localhost:11434/v1#models", "query"},
      {"https://api.example.com/v1?", "query"},
      {"https://api.example.com?x=1", "query"},
      {"https://api.example.com/v1%3Fkey=abc", "https://api.example.com/v1%3Fkey=abc"},
      // a user name or password before the host is refused, however it is written: a key
      // put there would travel with every request
      {"http://" + key + "@127.0.0.1:8080/v1", "userInfo"},
      {"https://u:" + key + "@api.example.com/v1", "userInfo"},
      {"https://:" + key + "@api.example.com/v1", "userInfo"},
      {"https://user@api.example.com/v1", "userInfo"},
      {"https://u%40x:p@api.example.com/v1", "userInfo"},
      {"https:\\\\" + key + "@api.example.com/v1", "userInfo"},
      {"http://" + key + "@example.com/v1", "userInfo"},
      // an "@" after the host is the path's, and an empty user info is no user info
      {"https://api.example.com/v1/@models", "https://api.example.com/v1/@models"},
      {"https://@api.example.com/v1", "https://api.example.com/v1"},
      {"ftp://example.com/", "scheme ftp"},
      {"file:///etc/passwd", "scheme file"},
      {"javascript:alert(1)", "scheme javascript"},
      {"", "invalid"},
      {"not a url", "invalid"},
  };
  for (const auto& c : cases) {
    auto r = check_base_url(c.in);
    std::string got;
    // get_if gives null when the result holds the refusal, which selects the other branch.
    if (auto* s = std::get_if<std::string>(&r)) {
      got = *s;
    } else {
      auto& f = std::get<BaseUrlRefusal>(r);
      // The last branch takes every problem not named above it, so a new enumerator needs its own
      // branch or it reads as hostBlocked. Only the scheme refusal adds detail: ftp becomes
      // "scheme ftp".
      got = f.problem == BaseUrlProblem::Invalid    ? "invalid"
            : f.problem == BaseUrlProblem::Scheme   ? "scheme " + f.scheme
            : f.problem == BaseUrlProblem::HttpOnly ? "httpOnly"
            : f.problem == BaseUrlProblem::QueryOrFragment ? "query"
            : f.problem == BaseUrlProblem::UserInfo ? "userInfo"
                                                    : "hostBlocked";
    }
    // A mismatch doesn't stop the loop, so one run reports every failing row with its input.
    EXPECT_EQ(got, c.expect) << c.in;
  }
}
