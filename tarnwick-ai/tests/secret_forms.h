/*
 * Builds a table of made-up credentials in the file formats that carry them, and can recast a text
 * as diff lines. An entry's text holds the strings of its secrets list word for word, while its
 * look-alike uses neighbouring names or syntax without any of them, so a test can find leaks by
 * plain substring search and needless redaction by comparing for equality. No secret contains a
 * line break, so as_diff_lines leaves them whole.
 */
#pragma once
// Secrets in the forms real projects hold them, each beside a look-alike that is no
// secret. Shared by the sanitizer's tests and by the tests that run the AI tasks on a
// repository holding these files. Credential-shaped texts are assembled at run time, so no
// source line looks like one.
#include <string>
#include <vector>

namespace tarnwick::testing {

// An aggregate filled by position: the first three fields are all strings, so swapping two of them
// in an entry would still compile.
struct SecretForm {
  std::string what;
  // A relative path, unique in the table, so all the texts can lie in one repository. Folders in
  // it must exist before the file is written.
  std::string file;  // where a project keeps it
  // Every string in secrets must occur here exactly as written, or a check that it is absent from
  // the output would pass without testing anything.
  std::string text;  // the file's content
  // May be only part of a value, such as Cq5 from "Cq5 Tr8". Some long values are listed as two
  // pieces, because the whole string is also absent from output that leaks just half of it.
  // Strings can recur: Pl0oK9iJ8u is in both the Ansible and the PowerShell entry, so a hit does
  // not always name its source.
  std::vector<std::string> secrets;  // none of them may be sent
  // Near misses for the same form: COMPASS beside DB_PASS, a function call where a literal would
  // stand, a file path instead of a value. A rule added for one entry can break the look-alike of
  // another.
  std::string look_alike;            // sent unchanged
};

// Returns a fresh vector on each call. The values built first are used twice, inside a text and in
// the secrets list, and the two must agree.
inline std::vector<SecretForm> secret_forms() {
  // The first operand is a std::string because two bare literals cannot be added with +. In the
  // text a semicolon follows this value, so its closing = signs belong to the secret. Its first 12
  // characters equal the ca.crt value of the one-space kube entry, so a search for that one also
  // hits here.
  const std::string b64 = std::string("Zm9vYmFy") + "YmF6cXV4MTIzNDU2Nzg5MA==";
  // The last slash is at index 19, so the listed secret is the 24 characters from 20; the two
  // segments before it are not in the list.
  const std::string slack_path = std::string("T0A1B2C3D/B0E4F5G6H/") + "aBcD1234eFgH5678iJkL9012";
  // substr(6) drops the prefix and lists the 20 characters behind it. The look-alike has the bare
  // prefix in a sentence, which must stay.
  const std::string gitlab = std::string("gl") + "pat-" + "Xy7Zk2Lm9Np4Qr6St8Uv";
  // Stands on the line after Private-Lines. The public lines above it look much the same and are
  // repeated in the look-alike, so the header decides what has to go.
  const std::string putty_private = std::string("AAAAIHBy") + "aXZhdGVwcml2YXRlcHJpdmF0ZXByaXZhdGU=";
  // Listed beside the key itself, so removing the private lines alone is not enough.
  const std::string putty_mac = std::string("0a1b2c3d4e5f") + "60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f";
  // Percent-encoded, as in a URL's query, so the % signs belong to the value. It is listed as 12
  // and 33 characters: a redaction that stops at the first % leaves the second piece behind.
  const std::string sas_sig = std::string("Xy7%2Bab12CD34ef56") + "GH78ij90KL12mn34OP56qr78%3D";
  // 68 characters, listed as the first 20 and the other 48, so either piece alone counts as a
  // leak. The numeric id before it is not listed.
  const std::string webhook_token = std::string("Ab3dEf6hIj9kLm2nOp5qRs8t") + "Uv1wXy4zAb7cDe0fGh3iJk6lMn9oPq2rSt5uVw8xYz1a";
  // substr(3) drops SG and its dot and keeps the other 66 characters as one string, inner dot
  // included. The look-alikes share that start but have short words after it.
  const std::string sendgrid = std::string("SG") + ".Qw3eRt5yUi7oPa9sDf1gHj" + "." + "Kl2zXc4vBn6mQw8eRt0yUi3oPa5sDf7gHj9kLz1xCv3";
  // 32 hexadecimal digits in the user-name place of a URL, with no password after them.
  const std::string dsn_key = std::string("0a1b2c3d4e5f6a7b") + "8c9d0e1f2a3b4c5d";
  // The same place with 24 mixed letters and digits, which a rule for hexadecimal keys alone would
  // miss. The look-alikes put names such as git there.
  const std::string dsn_key2 = std::string("Pk4sQ9wE2rT7") + "yU1iO6pA3sD8";
  // Adjacent literals are joined before + is applied, so a text may run over several lines and
  // still take a built value in its middle. Keep one pair of braces round the secrets: a second
  // pair round two literals would select std::string's iterator-range constructor. In the first
  // kube look-alike the ConfigMap's data stays although a Secret follows after ---, as a kind
  // counts for its own document.
  return {
      {".env lines", ".env",
       "DB_HOST=db\nDB_PASS=Qv7pW2xL9s\nPOSTGRES_PASSWORD=Ht4nR8kZ1m\nexport SMTP_PWD=\"Cq5 Tr8\"\n",
       {"Qv7pW2xL9s", "Ht4nR8kZ1m", "Cq5"},
       "BYPASS_CACHE=1\nPOSTGRES_PASSWORD_FILE=/run/secrets/db\nPASSES=3\nCOMPASS=north\n"},
      {"connection strings", "config/appsettings.json",
       "{\"Db\": \"Server=db;Database=app;User Id=sa;Pwd=Jx8cV3bN6q;\",\n"
       " \"Blob\": \"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=" + b64 +
           ";EndpointSuffix=example.net\",\n \"Old\": \"Data Source=db;Password=Wd5fG7hJ2k;Initial Catalog=app\"}\n",
       {"Jx8cV3bN6q", b64, "Wd5fG7hJ2k"},
       "{\"Db\": \"Server=db;Database=app;Integrated Security=true\", \"AccountKeyName\": \"primary\"}\n"},
      {".netrc", ".netrc", "machine api.example.com\n  login bob\n  password Rk3mT6yU8p\nmachine git.example.com login ann password Lz2xC5vB7n\n",
       {"Rk3mT6yU8p", "Lz2xC5vB7n"}, "The password is never written to disk.\nmachine api.example.com login bob\n"},
      {".pgpass", ".pgpass", "db.example.com:5432:app:admin:Pq9wE4rT6y\n*:*:*:replicator:Mn3bV6cX9z\n",
       {"Pq9wE4rT6y", "Mn3bV6cX9z"}, "listen localhost:5432\nroot:x:0:0:root:/root:/bin/bash\n"},
      {"a Slack webhook", "ops/notify.sh", "curl -X POST -d @msg.json https://hooks.slack.com/services/" + slack_path + "\n",
       {slack_path.substr(slack_path.rfind('/') + 1)}, "See https://api.slack.com/messaging/webhooks for the set-up.\n"},
      {"Authorization headers", "ops/call.sh",
       "curl -H 'Authorization: Bearer Yt6uI8oP0aSd2fGh' https://api.example.com/\n"
       "headers = {\"Authorization\": \"Basic dXNlcjpodW50ZXIy\"}\nreq.set(\"X\", \"Bearer Ab3dEf6hIj9k\");\n",
       {"Yt6uI8oP0aSd2fGh", "dXNlcjpodW50ZXIy", "Ab3dEf6hIj9k"},
       "Send the Authorization header with a bearer token; bearer authentication is described below.\n"},
      {"a kube Secret manifest", "deploy/db-secret.yaml",
       "apiVersion: v1\nkind: Secret\nmetadata:\n  name: db\ntype: Opaque\ndata:\n  username: YWRtaW4=\n"
       "  connection-url: cG9zdGdyZXM6Ly9kYi9hcHA=\n  tls.key: TFMwdExTMUNSVWRKVGlCUVVrbFdRVlJG\nstringData:\n  api-url: Kp4lM7nB2v\n",
       {"YWRtaW4=", "cG9zdGdyZXM6Ly9kYi9hcHA=", "TFMwdExTMUNSVWRKVGlCUVVrbFdRVlJG", "Kp4lM7nB2v"},
       "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: settings\ndata:\n  log-level: ZGVidWc=\n---\nkind: Secret\n"},
      {"a kube Secret indented by one space", "deploy/token.yaml", "kind: Secret\ndata:\n user: QUJDREVGR0g=\n ca.crt: Zm9vYmFyYmF6\n",
       {"QUJDREVGR0g=", "Zm9vYmFyYmF6"}, "kind: ConfigMap\ndata:\n colour: Ymx1ZQ==\n"},
      {"a PuTTY key", "keys/deploy.ppk",
       "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: deploy\nPublic-Lines: 2\n"
       "AAAAC3NzaC1lZDI1NTE5AAAAIGh1bnRlcjJodW50ZXIy\naHVudGVyMg==\nPrivate-Lines: 1\n" + putty_private +
           "\nPrivate-MAC: " + putty_mac + "\n",
       {putty_private, putty_mac},
       "Public-Lines: 2\nAAAAC3NzaC1lZDI1NTE5AAAAIGh1bnRlcjJodW50ZXIy\naHVudGVyMg==\n"},
      {"a GitLab token", "ci/mirror.sh", "export GL_READ=" + gitlab + "\n", {gitlab.substr(6)},
       "GitLab tokens begin with glpat- and then 20 characters.\n"},
      {"a docker config.json", ".docker/config.json",
       "{\n  \"auths\": {\n    \"registry.example.com\": {\n      \"auth\": \"Ym9iOmh1bnRlcjJodW50ZXIy\"\n    }\n  }\n}\n",
       {"Ym9iOmh1bnRlcjJodW50ZXIy"}, "{\"auths\": {}, \"author\": \"Bob\", \"authors\": [\"Ann\"]}\n"},
      {"a guideline's pwd=", "AGENTS.md", "Connect with: mysql -h db -u app pwd=Bn4mQ7wE2r\n", {"Bn4mQ7wE2r"},
       "Run pwd to see the folder; cd \"$PWD\" goes back.\nif (pass == NULL || s->auth == 0) pass = \"\";\n"
       "printf(\"PASS: %d\", n); ok ? \"pass\" : \"fail\";\ncase X_AUTH:\n    return 0;\n"},
      {"a YAML value on the line after its key", "config/app.yaml",
       "api_key:\n  Fg8hJ3kL5z\nclient_secret:\n  \"Vc2xZ9aS4d\"\ncredentials: Tr5yU7iO9p\ndb:\n  pass: Gh5jK8lP2q\n",
       {"Fg8hJ3kL5z", "Vc2xZ9aS4d", "Tr5yU7iO9p", "Gh5jK8lP2q"},
       "api_key_header:\n  X-Api-Key\ncredentials_file: ~/.aws/config\n  bypass: true\n"
       "if token:\n    return True\nif not secret:\n    raise ValueError()\nswitch (kind) {\n  case token:\n    break;\n}\n"},
      {"a storage shared-access URL", "deploy/upload.sh",
       "az storage blob upload --blob-url \"https://acct.blob.core.windows.net/c/b.zip?sv=2022-11-02&ss=b&srt=o&sp=rw"
       "&se=2030-01-01T00:00:00Z&spr=https&sig=" + sas_sig + "\" -f b.zip\n",
       {sas_sig.substr(0, 12), sas_sig.substr(12)},
       "az storage blob upload --blob-url \"https://acct.blob.core.windows.net/c/b.zip?sv=2022-11-02&sp=r\"\n"
       "url += \"&sig=\" + sig; params = {\"sig\": sig}\n"},
      {"passwords on a command line", "ops/deploy.sh",
       "curl -u admin:Hn4kW8qZ2x https://ci.example.com/job/build\n"
       "curl -s --user \"deploy:Mv3pT6yR9s\" -X POST https://ci.example.com/\n"
       "wget --http-password=Qx5rB8nC2v https://files.example.com/a.tgz\n"
       "http -a bob:Lk9jH6gF3d https://api.example.com/\n",
       {"Hn4kW8qZ2x", "Mv3pT6yR9s", "Qx5rB8nC2v", "Lk9jH6gF3d"},
       "curl -u \"$CI_USER:$CI_TOKEN\" https://ci.example.com/\ncurl -u admin https://ci.example.com/\n"
       "docker run -u 1000:1000 app\nsort -u names.txt\ncurl --password-file ~/.pw https://x.example.com/\n"},
      {"a chat webhook", "ops/notify.py",
       "WEBHOOK = \"https://discord.com/api/webhooks/112233445566778899/" + webhook_token + "\"\n",
       {webhook_token.substr(0, 20), webhook_token.substr(20)},
       "# POST to /api/webhooks/{webhook.id}/{webhook.token}\nroute = \"/api/webhooks/<id>/<token>\"\n"},
      {"a mail service key", "config/mail.py", "SENDGRID = \"" + sendgrid + "\"\n", {sendgrid.substr(3)},
       "# keys look like SG.xxxx.yyyy\nregion = \"SG.east\"\n"},
      {"a PHP array entry", "config/database.php",
       "return [\n  'username' => 'app',\n  'password' => 'Wq8eR3tY6u',\n  \"api_token\" => \"Cv5bN8mQ2w\",\n];\n",
       {"Wq8eR3tY6u", "Cv5bN8mQ2w"},
       "return [\n  'password' => env('DB_PASSWORD'),\n  'token' => $token,\n  'secret' => '',\n];\n"},
      {"Ansible passwords", "inventory/group_vars/all.yml",
       "ansible_ssh_pass: Zx3cV6bN9m\nansible_become_pass: \"Pl0oK9iJ8u\"\n", {"Zx3cV6bN9m", "Pl0oK9iJ8u"},
       "ansible_ssh_pass: \"{{ vault_ssh_pass }}\"\nansible_become_pass: \"{{ lookup('env', 'BECOME_PASS') }}\"\n"
       "ansible_ssh_pass_file: ~/.ssh/pass\n"},
      {"names and operators of code", "src/settings.txt",
       "dbPassword = \"Ty6uI9oP3a\"\nsome_api_token_2 = 'Rf4tG7hY1u'\nmySecretString := \"Ed3rF6tG9y\"\n"
       "GENERIC_TOKEN: Ws2eD5rF8t\n$password .= \"Qa1zX4cV7b\";\nSECRET_KEY <- \"Nh7uJ4mK1o\"\n"
       "grammar_token ::= \"Jm6nH3bG9v\"\nprops.setProperty(\"db.password\", \"Bg5tN8hY2u\");\n"
       "token = os.getenv(\"API_TOKEN\", \"Vf6rC9xE3d\")\nDB_CREDS=Yh8nB2vC5x\ncreds: Ik8uJ7yH6t\n",
       {"Ty6uI9oP3a", "Rf4tG7hY1u", "Ed3rF6tG9y", "Ws2eD5rF8t", "Qa1zX4cV7b", "Nh7uJ4mK1o", "Jm6nH3bG9v", "Bg5tN8hY2u",
        "Vf6rC9xE3d", "Yh8nB2vC5x", "Ik8uJ7yH6t"},
       "password = os.environ[\"DB_PASSWORD\"]\nAPI_KEY=<your-api-key-here>\npassword=\"\"\n"
       "token = self.token\napi_token = get_token()\nconst char *token = str;\nchar *password = NULL;\n"
       "secret: ${APP_SECRET}\npassword: changeme\nAPI_KEY=xxxx\ntoken = os.getenv(\"API_TOKEN\", None)\n"
       "secretKeyName = \"primary\"\nprops.setProperty(\"db.password\", password);\nif (token_count > 3) creds = 0;\n"},
      {"a secret's word followed by other words", "config/initializers/secrets.rb",
       "SECRET_KEY_BASE = 'a8f3c1d2e4b59688'\nsecret_key_base: 9f8e7d6c5b4a3928\nJWT_SECRET_KEY_PROD=Qm4nW7eR2t\n"
       "apiTokenGithub: \"Hy6tG5rF4e\"\nPASSWORD_RESET_TOKEN = 'Ab12Cd34Ef'\n",
       {"a8f3c1d2e4b59688", "9f8e7d6c5b4a3928", "Qm4nW7eR2t", "Hy6tG5rF4e", "Ab12Cd34Ef"},
       "SECRET_KEY_BASE = ENV[\"SECRET_KEY_BASE\"]\nsecret_key_base: <%= ENV[\"SECRET_KEY_BASE\"] %>\n"
       "token_type = \"bearer\"\npassword_file: /run/secrets/db\nsecretName: tls-cert\n"
       "token_endpoint: https://auth.example.com/token\nPrivateKeyInfo ::= SEQUENCE {\npasswd_unset = 0,\n"
       "TOKEN_REFRESH_MARGIN = 60\nX_R_PRIVATE_KEY_TOO_LARGE:117:private key too large\n"
       "OBJ_secretBag=\"\\x2A\\x86\\x48\"\nAUTH_PASSWORD_VALIDATORS = [\n"
       "password_too_short: \"Password is too short\"\ntoken_invalid: Invalid token, sign in again\n"},
      {"short words in names of code", "src/db.php",
       "connPwd = \"Kj8mN2pQ4r\";\n$dbPass = \"Xw3eR5tY7u\";\n$db_pass = 'Tg7hY6uJ5i';\nuserCreds := \"Op0iU9yT8r\"\n",
       {"Kj8mN2pQ4r", "Xw3eR5tY7u", "Tg7hY6uJ5i", "Op0iU9yT8r"},
       "connPwd = readPwd();\n$dbPass = getenv('DB_PASS');\nbypass = \"yes\"\n$compass = 'north';\n"
       "numPasses = \"3\"\n$pass = $_POST['pass'];\n"},
      {"setters called with a literal", "src/main/java/Db.java",
       "ds.setPassword(\"Lm4nB6vC8x\");\nclient.setApiKey('Zq2wE4rT6y');\nconn.set_auth_token(\"Wc3vB4nM5k\")\n"
       "cfg.withDbPwd(\"Ja1sD2fG3h\");\n",
       {"Lm4nB6vC8x", "Zq2wE4rT6y", "Wc3vB4nM5k", "Ja1sD2fG3h"},
       "ds.setPassword(password);\nds.setPassword(System.getenv(\"DB_PASSWORD\"));\nds.setPassword(\"\");\n"
       "field.setPasswordVisible(\"true\");\nreq.setTokenType(\"Bearer\");\nresetPassword(\"bob\");\n"},
      {"passwords given to database clients and sshpass", "ops/backup.sh",
       "mysql -h db -u root -pS3cr3tPw0rd app < dump.sql\nmysqldump -uroot -p'Hg5jK7lP9o' --all-databases > all.sql\n"
       "sshpass -p 'Vb3nM5kL7j' ssh deploy@host uptime\nsshpass -pNm8bV7cX6z scp a host:\n"
       "redis-cli -h cache -a Pq8wE6rT4y ping\n",
       {"S3cr3tPw0rd", "Hg5jK7lP9o", "Vb3nM5kL7j", "Nm8bV7cX6z", "Pq8wE6rT4y"},
       "mysql -u root -p app_db\nmysql -h db -P3306 -u app -p\"$MYSQL_PASSWORD\" app\nssh -p2222 deploy@host\n"
       "docker run --name mysql -p 3306:3306 mysql:8\nsshpass -f ~/.pw ssh -p 2222 host\npsql -h db -p 5432 -U app\n"
       "redis-cli -h cache -p 6379 --askpass\nmysql -u app -p db | grep -pattern x\n"},
      {"PowerShell's named values", "ops/setup.ps1",
       "Set-ItemProperty -Path HKCU:\\Software\\App -Name ApiKey -Value 'Rt6yU8iO0p'\n"
       "New-ItemProperty -Path $key -Name DbPassword -PropertyType String -Value \"Yh5gT4fR3e\" -Force\n"
       "$pw = ConvertTo-SecureString 'Pl0oK9iJ8u' -AsPlainText -Force\n",
       {"Rt6yU8iO0p", "Yh5gT4fR3e", "Pl0oK9iJ8u"},
       "Set-ItemProperty -Path HKCU:\\Software\\App -Name ApiKey -Value $env:API_KEY\n"
       "New-ItemProperty -Path $key -Name Theme -Value 'dark'\nSet-ItemProperty -Name ApiKeyName -Value 'primary'\n"
       "$pw = ConvertTo-SecureString $plain -AsPlainText -Force\n$pw = Get-Content key.txt | ConvertTo-SecureString\n"},
      {"a key as a URL's user name", "config/sentry.py",
       "SENTRY_DSN = 'https://" + dsn_key + "@o123456.ingest.sentry.io/4504'\ndsn: https://" + dsn_key2 +
           "@errors.example.com/12\n",
       {dsn_key, dsn_key2},
       "git clone https://git@github.com/org/repo.git\nurl = 'https://x-access-token@github.com/org/repo'\n"
       "ssh://git@git.example.com:2222/app.git\nsee https://bob@example.com/\n"},
  };
}

// The text as a diff shows it: each line behind `prefix` ("+", "-" or " ").
inline std::string as_diff_lines(const std::string& text, char prefix) {
  // The prefix is written when a line's first character arrives, not when the line before it ends.
  // With + the text "a\n\nb\n" becomes "+a\n+\n+b\n": the blank line is marked and no lone +
  // trails. Empty text stays empty.
  std::string out;
  bool start = true;
  for (char c : text) {
    // The prefix goes in front of existing indentation: with a space, the kube entry indented by
    // one space comes out indented by two.
    if (start) out += prefix;
    out += c;
    start = c == '\n';
  }
  return out;
}

}  // namespace tarnwick::testing
