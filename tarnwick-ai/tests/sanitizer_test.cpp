// The sanitizer in both modes. Credential-shaped inputs are assembled at run time.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "secret_forms.h"
#include "tarnwick/ai/sanitizer.h"

using namespace tarnwick::ai;

namespace {

std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
// Vendor prefixes, split so no source line looks like a credential.
std::string aws() { return std::string("AK") + "IA" + rep("Z7", 8); }
std::string jwt() { return std::string("ey") + "JhbGciOiJI" + ".ey" + "JzdWIiOjF9" + "." + rep("sig", 4); }
std::string anthropic_key() { return std::string("sk") + "-ant-" + rep("a1", 12); }

std::string redacted(std::string_view text) {
  auto out = sanitize(text, SanitizerConfig{});
  return std::get<SanitizeClean>(out).text;
}
std::vector<std::string> found(std::string_view text, std::vector<std::string> custom = {}) {
  auto out = sanitize(text, SanitizerConfig{std::move(custom), true});
  if (auto* b = std::get_if<SanitizeBlocked>(&out)) return b->findings;
  return {};
}

}  // namespace

TEST(Sanitizer, RedactsEachRowInPlace) {
  struct Case {
    std::string in, out;
  };
  const std::string pem_begin = std::string("-----BEGIN RSA ") + "PRIVATE KEY-----";
  const std::string pem_end = std::string("-----END RSA ") + "PRIVATE KEY-----";
  std::vector<Case> cases = {
      {"", ""},
      {"nothing to see here", "nothing to see here"},
      {"id=" + aws() + " end", "id=[REDACTED] end"},
      {"k " + std::string("AI") + "za" + rep("x", 35) + "!", "k [REDACTED]!"},
      {std::string("gh") + "p_" + rep("a", 20), "[REDACTED]"},
      {std::string("xo") + "xb-" + rep("1", 10) + " ", "[REDACTED] "},
      {std::string("sk") + "_live_" + rep("q", 16), "[REDACTED]"},
      {"a " + jwt() + " b", "a [REDACTED] b"},
      // user and password lose everything from "://" through "@"; a user alone stays
      {"https://bob:hunter2@example.com/x", "https[REDACTED]example.com/x"},
      {"https://bob@example.com/x", "https://bob@example.com/x"},
      // assignments: any case, "=" or ":", the value to the first blank, even on the next line
      {"PASSWORD = abc def", "[REDACTED] def"},
      {"api_key:\n  v4lue next", "[REDACTED] next"},
      {"my_token=xyz", "my_[REDACTED]"},
      {"tokens=xyz", "tokens=xyz"},
      // a Unicode blank separates the value too
      {"secret=ab\xE2\x80\x83" "cd", "[REDACTED]\xE2\x80\x83" "cd"},
      // credit card: 13 to 16 digits with blanks or hyphens between word boundaries
      {"card 4111 1111 1111 1111 ok", "card [REDACTED] ok"},
      {"ts 1700000000000.", "ts [REDACTED]."},
      {"n 12345678901234567 x", "n 12345678901234567 x"},
      {"x4111111111111111", "x4111111111111111"},
      // Unicode digits count as digits (Arabic-Indic)
      {rep("\xD9\xA1", 13) + " z", "[REDACTED] z"},
      // an Anthropic-style key is taken by the OpenAI row first
      {anthropic_key(), "[REDACTED]"},
      // the whole private key block goes: marker, base64 lines and end marker
      {"a\n" + pem_begin + "\nMIIEow" + rep("AB", 30) + "\nQ2x+/=\n" + pem_end + "\nafter",
       "a\n[REDACTED]\nafter"},
      // in a diff, with the "+" prefix of added lines
      {"+" + pem_begin + "\n+MIIEow\n+" + pem_end + "\n context", "+[REDACTED]\n context"},
      // a key without its end marker still loses its base64 lines
      {pem_begin + "\nMIIEow\nZm9v\n\nnext line here", "[REDACTED]\nnext line here"},
      {"\"k\": \"" + pem_begin + "\\nMIIEow\\nZm9v\\n" + pem_end + "\\n\"", "\"k\": \"[REDACTED]\\n\""},
  };
  for (const auto& c : cases) EXPECT_EQ(redacted(c.in), c.out) << c.in;
}

TEST(Sanitizer, SecretShapesInTheWrappersPeopleWrite) {
  // Each secret alone, then as the value of a neutral key in an assignment, JSON, YAML and
  // XML: the secret goes whole and the wrapper stays.
  const std::vector<std::string> secrets = {
      std::string("AS") + "IA" + rep("Q4", 8),                                   // AWS temporary key id
      std::string("github") + "_pat_11ABCDEFG0" + rep("x", 12) + "_" + rep("Yz9", 19),  // GitHub fine-grained
      std::string("xo") + "xb-" + rep("1234567890-", 6) + "abcdefghij",          // Slack, longer than 48
      "redis://:s3cr3tpw@cache.internal:6379",                                   // URL, empty user
  };
  const std::vector<std::string> redacted_forms = {
      "[REDACTED]", "[REDACTED]", "[REDACTED]", "redis[REDACTED]cache.internal:6379"};
  const std::vector<std::pair<std::string, std::string>> wrappers = {
      {"", ""}, {"deploy_ref = ", "\n"}, {"{\"deploy_ref\": \"", "\"}"}, {"deploy_ref: ", "\n"},
      {"<deployRef>", "</deployRef>"}};
  for (std::size_t i = 0; i < secrets.size(); ++i)
    for (const auto& [open, close] : wrappers)
      EXPECT_EQ(redacted(open + secrets[i] + close), open + redacted_forms[i] + close) << open << secrets[i];

  // Values after a secret's name: every assignment form, quoted keys, XML elements.
  struct Case {
    std::string in, out;
  };
  const std::string pgp_begin = std::string("-----BEGIN PGP ") + "PRIVATE KEY BLOCK-----";
  const std::string pgp_end = std::string("-----END PGP ") + "PRIVATE KEY BLOCK-----";
  std::vector<Case> cases = {
      {"password := \"hunter2 two\"\nnext", "[REDACTED]\nnext"},
      {"apiKey := \"hunter2\"", "[REDACTED]"},
      {"TOKEN ?= abc123 # default", "[REDACTED] # default"},
      {"{\"password\": \"hunter2\", \"user\": \"bob\"}", "{\"[REDACTED], \"user\": \"bob\"}"},
      {"{\"db_password\":\"hunter 2\"}", "{\"db_[REDACTED]}"},
      {"  'secret': value\n", "  '[REDACTED]\n"},
      {"password: \"hunter2\"", "[REDACTED]"},
      {"<password>hunter2</password>", "<password>[REDACTED]</password>"},
      {"<db.Password type=\"plain\">\n  hunter 2\n</db.Password>", "<db.Password type=\"plain\">[REDACTED]</db.Password>"},
      {"<add><access_key>AB12</access_key></add>", "<add><access_key>[REDACTED]</access_key></add>"},
      // a PGP private key block goes whole, as the other armoured keys do
      {"a\n" + pgp_begin + "\nVersion: GnuPG v2\n\nlQOYBF" + rep("Ab", 30) + "\n=Xy9Z\n" + pgp_end + "\nafter",
       "a\n[REDACTED]\nafter"},
  };
  for (const auto& c : cases) EXPECT_EQ(redacted(c.in), c.out) << c.in;
  EXPECT_EQ(found("<secret>x</secret>"), (std::vector<std::string>{"Assignment Secret"}));
  EXPECT_EQ(found(secrets[0]), (std::vector<std::string>{"AWS Access Key"}));
  EXPECT_EQ(found(secrets[1]), (std::vector<std::string>{"GitHub Token"}));

  // Look-alikes that are no secrets stay as they are.
  for (const std::string plain : {
           "commit 3f786850e387550fdab836ed7e6dc881de23001b",
           "id 123e4567-e89b-12d3-a456-426614174000",
           "version = \"2.14.0-rc.4\"",
           "ASIAN markets; AKIAEXAMPLE; xoxbox-1; github_path = \"x\"",
           "tokens = 5; token_count: 3; passwordless = true; \"passwords\": []",
           "<tokens>5</tokens> std::vector<Token> list; template <class Token> f(Token t);",
           "<password></password>",
           "http://host:8080/path@x and https://bob@example.com/",
           // the value is code
           "apiKey := os.Getenv(\"X\")",
       })
    EXPECT_EQ(redacted(plain), plain);
}

TEST(Sanitizer, SecretFormsGoAsTheyAreAndInDiffsTheirLookAlikesStay) {
  for (const auto& form : tarnwick::testing::secret_forms()) {
    for (char prefix : {'\0', '+', '-', ' '}) {
      auto shown = [&](const std::string& text) {
        return prefix ? tarnwick::testing::as_diff_lines(text, prefix) : text;
      };
      const std::string out = redacted(shown(form.text));
      for (const auto& secret : form.secrets)
        EXPECT_EQ(out.find(secret), std::string::npos) << form.what << " [" << prefix << "]: " << secret << "\n" << out;
      EXPECT_EQ(redacted(shown(form.look_alike)), shown(form.look_alike)) << form.what << " [" << prefix << "]";
    }
  }
  // All of them one after the other, as one file of a patch holds them.
  std::string all;
  for (const auto& form : tarnwick::testing::secret_forms()) all += form.text + form.look_alike;
  for (char prefix : {'+', '-'}) {
    const std::string out = redacted(tarnwick::testing::as_diff_lines(all, prefix));
    for (const auto& form : tarnwick::testing::secret_forms())
      for (const auto& secret : form.secrets)
        EXPECT_EQ(out.find(secret), std::string::npos) << form.what << " [" << prefix << "]: " << secret;
  }
}

TEST(Sanitizer, LinePrefixesAndKeysStayAroundTheMarker) {
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {"+  password Rk3mT6yU8p\n-machine h login bob password Lz2x\n", "+  [REDACTED]\n-machine h login bob [REDACTED]\n"},
      {"+db.example.com:5432:app:admin:Pq9wE4rT6y\n", "+db.example.com:5432:app:admin:[REDACTED]\n"},
      {"+db:\n+  pass: Gh5jK8lP2q\n", "+db:\n+  [REDACTED]\n"},
      // a value that a diff changes on the lines after its key goes with both its lines
      {" api_key:\n-  Fg8hOld1\n+  Fg8hNew2\n other: x\n", " [REDACTED]\n other: x\n"},
      {"+kind: Secret\n+data:\n+  tls.key: TFMw\n+  ca: |\n+    Q2E=\n+other: x\n",
       "+kind: Secret\n+data:\n+  tls.key: [REDACTED]\n+  ca: [REDACTED]\n+    [REDACTED]\n+other: x\n"},
      {"post https://hooks.slack.com/services/T0A/B0B/x1y2 now", "post https://hooks.slack.com/services/[REDACTED] now"},
      {"-H \"X: Bearer Ab3dEf6hIj9k\"", "-H \"X: Bearer [REDACTED]\""},
      {"Authorization: Basic dXNlcjpodW50ZXIy\nnext", "[REDACTED]\nnext"},
      // comparisons and expressions continued on the next line are code, not values
      {"if (password == NULL) return;", "if (password == NULL) return;"},
      {"const char *password =\n    lookup(ui);", "const char *password =\n    lookup(ui);"},
      {"k = ok ? privatekey :\n    other;", "k = ok ? privatekey :\n    other;"},
      // a string that names the secret, and a format for it
      {"fmt(\"token: %s\\n\", t); puts(\"Password:\\n\");", "fmt(\"token: %s\\n\", t); puts(\"Password:\\n\");"},
      // a name whose later word names a secret again keeps the words before it
      {"PASSWORD_RESET_TOKEN = 'Ab12Cd34Ef'", "PASSWORD_RESET_[REDACTED]"},
      {"+$dbPass = \"Xw3eR5tY7u\";\n", "+$dbPass = [REDACTED];\n"},
      {"-ds.setPassword(\"Lm4nB6vC8x\");", "-ds.setPassword([REDACTED]);"},
      {" mysql -uroot -pS3cr3t app", " mysql -uroot -p[REDACTED] app"},
      {"+sshpass -p 'Vb3nM5kL7j' ssh h", "+sshpass -p '[REDACTED]' ssh h"},
      {"+Set-ItemProperty -Name ApiKey -Value 'Rt6yU8iO0p'", "+Set-ItemProperty -Name ApiKey -Value [REDACTED]"},
      {"+$c = ConvertTo-SecureString 'Pl0oK9iJ8u' -AsPlainText", "+$c = ConvertTo-SecureString [REDACTED] -AsPlainText"},
      {"dsn = https://" + rep("a1b2", 8) + "@o1.ingest.sentry.io/2", "dsn = https://[REDACTED]@o1.ingest.sentry.io/2"},
  };
  for (const auto& c : cases) EXPECT_EQ(redacted(c.in), c.out) << c.in;
}

TEST(Sanitizer, CodePlaceholdersAndEmptyValuesAreNoSecretsButQuotedTextsAre) {
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      // code: a call, an index, an attribute, a literal, a name ending its statement
      {"password = os.environ[\"DB_PASSWORD\"]", "password = os.environ[\"DB_PASSWORD\"]"},
      {"token = request.headers[\"X-Token\"]\n", "token = request.headers[\"X-Token\"]\n"},
      {"  \"password\": null,\n  secret: None\n", "  \"password\": null,\n  secret: None\n"},
      {"const char *token = str;\npasswd = *passwds++;", "const char *token = str;\npasswd = *passwds++;"},
      {"{ token: accessToken, secret: cfg->secret }", "{ token: accessToken, secret: cfg->secret }"},
      // placeholders and empty values
      {"API_KEY=<your-api-key-here>\nSECRET=${APP_SECRET}\nTOKEN=$CI_TOKEN\n",
       "API_KEY=<your-api-key-here>\nSECRET=${APP_SECRET}\nTOKEN=$CI_TOKEN\n"},
      {"password: \"{{ vault_password }}\"\npassword: changeme\napi_key: XXXXXX\n",
       "password: \"{{ vault_password }}\"\npassword: changeme\napi_key: XXXXXX\n"},
      {"password=\"\"\nsecret = ''\n", "password=\"\"\nsecret = ''\n"},
      {"  token: ${{ secrets.GITHUB_TOKEN }}\n", "  token: ${{ secrets.GITHUB_TOKEN }}\n"},
      // a quoted text is a value whatever it looks like; so is a lone word
      {"password = \"os.environ\"", "[REDACTED]"},
      {"token = 'NULL'", "[REDACTED]"},
      {"'password' => '$ecretPa55',", "'[REDACTED],"},
      {"password = hunter2\n", "[REDACTED]\n"},
      // tight against its separator, as connection strings write it, a value is one
      {"CONN=Server=db;Pwd=Jx8cV3bN6q;", "CONN=Server=db;[REDACTED]"},
      {"Password=Summer(2024)", "[REDACTED]"},
      // after a name whose value is code, the search goes on inside that code
      {"password = f(x);secret='Qw1234567'", "password = f(x);[REDACTED]"},
      {"token = os.getenv(\"API_TOKEN\", \"Vf6rC9xE3d\")", "token = os.getenv(\"API_TOKEN\", [REDACTED])"},
      // a call's quoted pair names its secret; a text that holds the word is no name
      {"x.set(\"dbPassword\", \"Qw12\")", "x.set(\"dbPassword\", [REDACTED])"},
      {"f(\"passwordPASSWORDpassword\", \"sha256\")", "f(\"passwordPASSWORDpassword\", \"sha256\")"},
      // only as a call's first arguments: a table's row or a later argument is no pair
      {"{\"userPassword\", \"userPassword\", NID_userPassword},", "{\"userPassword\", \"userPassword\", NID_userPassword},"},
      {"prf(\"sha256\", \"secret\", \"seed\");", "prf(\"sha256\", \"secret\", \"seed\");"},
      // a cast or an expression in brackets is code, tight against "=" it is a value
      {"cb.password = (char *)arg->pass;", "cb.password = (char *)arg->pass;"},
      {"Password=(Qw12)", "[REDACTED]"},
  };
  for (const auto& c : cases) EXPECT_EQ(redacted(c.in), c.out) << c.in;
}

TEST(Sanitizer, EachRowFindsUnderItsOwnName) {
  const std::string sig = std::string("Xy7%2Bab12CD34ef56") + "GH78";
  const std::string sendgrid = std::string("SG") + "." + rep("a", 22) + "." + rep("b", 43);
  struct Case {
    std::string in, name;
  };
  std::vector<Case> cases = {
      {"https://a.blob.core.windows.net/c?sv=1&sig=" + sig, "Shared Access Signature"},
      {"curl -u admin:Hn4kW8qZ2x https://x.example.com/", "Command-Line Credentials"},
      {"https://discord.com/api/webhooks/112233445566/" + rep("Ab3", 10), "Chat Webhook"},
      {"k " + sendgrid, "SendGrid Key"},
      {"ansible_become_pass: Zx3cV6bN9m", "Assignment Secret"},
      {"db:\n  pass: Gh5jK8lP2q\n", "Assignment Secret"},
      {"SECRET_KEY_BASE = 'a8f3c1d2e4b59688'", "Assignment Secret"},
      {"connPwd = \"Kj8mN2pQ4r\"", "Assignment Secret"},
      {"mysql -u root -pS3cr3tPw0rd app", "Command-Line Credentials"},
      {"https://" + rep("a1b2", 8) + "@o1.ingest.sentry.io/2", "URL Key"},
      {"setPassword(\"Lm4nB6vC8x\")", "Assignment Secret"},
      {"-Name ApiKey -Value 'Rt6yU8iO0p'", "Assignment Secret"},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.in), (std::vector<std::string>{c.name})) << c.in;
  // every name once, and the ones callers know where they were
  auto names = builtin_pattern_names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(names.front(), "AWS Access Key");
  EXPECT_EQ(names.back(), "Credit Card");
}

TEST(Sanitizer, FilesThatExistToHoldCredentials) {
  for (const char* path : {".env", "app/.env", ".env.production", "web/.env.local", ".netrc", "home/_netrc", ".pgpass",
                           ".git-credentials", ".docker/config.json", "ci/.docker/config.json", ".aws/credentials"})
    EXPECT_TRUE(holds_secrets(path)) << path;
  for (const char* path : {".env.example", "app/.env.sample", ".env.template", ".env.dist", ".env.example.local",
                           "env", "docs/.env.md.txt/x", "src/dotenv.c", "netrc.c", "config.json", "docker/config.json",
                           "credentials", "aws/credentials", ".envrc", ".environment", "a/.env/readme"})
    EXPECT_FALSE(holds_secrets(path)) << path;
}

TEST(Sanitizer, BlockingReportsNamesInTableOrderOnTheUnchangedText) {
  EXPECT_EQ(found(jwt() + " and " + aws()), (std::vector<std::string>{"AWS Access Key", "JWT"}));
  EXPECT_EQ(found(anthropic_key()), (std::vector<std::string>{"OpenAI Key", "Anthropic Key"}));
  EXPECT_TRUE(found("plain words").empty());
  auto clean = sanitize("plain words", SanitizerConfig{{}, true});
  EXPECT_EQ(std::get<SanitizeClean>(clean).text, "plain words");
  auto empty = sanitize("", SanitizerConfig{{}, true});
  EXPECT_EQ(std::get<SanitizeClean>(empty).text, "");
}

TEST(Sanitizer, CustomPatterns) {
  // numbered by position; an invalid one is a finding of its own
  EXPECT_EQ(found("abc", {"(", "zzz", "b"}), (std::vector<std::string>{"custom-0: patrón inválido", "custom-2"}));
  auto redact = sanitize("abc", SanitizerConfig{{"(", "b"}, false});
  EXPECT_EQ(std::get<SanitizeClean>(redact).text, "a[REDACTED]c");
  // a pattern that can match the empty text always counts
  EXPECT_EQ(found("x", {"q*"}), (std::vector<std::string>{"custom-0"}));
  // Unicode classes and case folding
  EXPECT_EQ(found("\xD9\xA1\xD9\xA2", {"^\\d+$"}), (std::vector<std::string>{"custom-0"}));
  EXPECT_EQ(found("a\xE3\x80\x80" "b", {"a\\sb"}), (std::vector<std::string>{"custom-0"}));
  EXPECT_EQ(found("a\xE3\x80\x80" "b", {"a[\\S]b"}), std::vector<std::string>{});
  EXPECT_EQ(found("\xC3\x89T\xC3\x89", {"(?i)\xC3\xA9t\xC3\xA9"}), (std::vector<std::string>{"custom-0"}));
  EXPECT_EQ(found("a-b", {"[\\w-]+"}), (std::vector<std::string>{"custom-0"}));
  EXPECT_EQ(found("q", {"[^\\W]"}), (std::vector<std::string>{"custom-0: patrón inválido"}));
  // a literal backslash before d is not a class
  EXPECT_EQ(found("\\d", {"\\\\d"}), (std::vector<std::string>{"custom-0"}));
}

TEST(Sanitizer, ProviderErrorIsCutToFiveHundredCharactersThenRedacted) {
  std::string body = rep("\xC3\xA9", 600);
  EXPECT_EQ(sanitize_provider_error(body), rep("\xC3\xA9", 500));
  std::string secret_body = "denied for " + aws() + rep(" ", 600);
  EXPECT_EQ(sanitize_provider_error(secret_body).substr(0, 22), "denied for [REDACTED] ");
  // a credential cut by the limit is replaced only when what remains still matches
  std::string straddle = rep("x", 490) + " " + aws();
  EXPECT_EQ(sanitize_provider_error(straddle), rep("x", 490) + " " + aws().substr(0, 9));
}

TEST(Sanitizer, ConcurrentFirstUse) {
  std::vector<std::thread> threads;
  std::vector<std::string> out(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { out[i] = redacted("k=" + aws()); });
  for (auto& t : threads) t.join();
  for (auto& o : out) EXPECT_EQ(o, "k=[REDACTED]");
}

TEST(Sanitizer, LongHostileInputStaysFast) {
  // many overlapping starts for the JWT and card rows; RE2 and the hand matcher stay linear
  std::string hostile = rep("eyJ", 20000) + rep("1 ", 20000) + rep("://a:", 5000);
  auto start = std::chrono::steady_clock::now();
  redacted(hostile);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}
