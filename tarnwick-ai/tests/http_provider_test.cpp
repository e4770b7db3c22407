// Both HTTP providers against a loopback server: what goes on the wire, and what comes back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "loopback_server.h"
#include "tarnwick/ai/openai.h"

using namespace tarnwick;
using namespace tarnwick::ai;
using tarnwick::testing::LoopbackProxy;
using tarnwick::testing::LoopbackServer;
using tarnwick::testing::Piece;
using tarnwick::testing::Received;
using tarnwick::testing::Reply;

namespace {

// An API key assembled at run time.
std::string test_key() { return std::string("k-") + "test-" + std::to_string(4242); }

// Builds a new client for each call, so a test that passes a short total_ms does not shorten the
// limit of another provider. The connect limit stays at 2000 ms.
SharedHttpClient client(int total_ms = 5000) {
  HttpSettings s;
  s.connect_timeout = std::chrono::milliseconds(2000);
  s.total_timeout = std::chrono::milliseconds(total_ms);
  return std::make_shared<HttpClient>(s);
}

HttpProviderConfig config(const std::string& base, std::string key, std::string model = "m-default",
                          int total_ms = 5000) {
  return HttpProviderConfig{base, SecretText::take(key), std::move(model), client(total_ms)};
}

ChatRequest request(std::string model = "") {
  ChatRequest r;
  r.model = std::move(model);
  r.messages = {{ChatRole::System, "sys"}, {ChatRole::User, "hola \xC3\xB1"}};
  return r;
}

struct Drained {
  std::vector<std::string> chunks;
  std::optional<AiError> error;
};
// Keeps pulling after an error until the stream reports its end. Text that was wrongly delivered
// after a failure would therefore show up in chunks and fail the comparison.
Drained drain(ChunkStream& s) {
  Drained d;
  while (auto item = s.next()) {
    if (auto* t = std::get_if<std::string>(&*item))
      d.chunks.push_back(*t);
    else
      d.error = std::get<AiError>(*item);
  }
  return d;
}

// Returns a marker for other kinds of error, so a failed expectation prints something readable and
// no null pointer is followed.
std::string http_text(const AiError& e) {
  auto* h = e.as<AiError::Http>();
  return h ? h->text : "<not Http>";
}

// For "a" this gives data: {"choices":[{"delta":{"content":"a"}}]} and a blank line. The innermost
// braces make objects, the extra pair around the delta makes the array. dump() escapes the text,
// so any valid UTF-8 can be passed.
std::string openai_delta(const std::string& text) {
  return "data: " + nlohmann::json({{"choices", {{{"delta", {{"content", text}}}}}}}).dump() + "\n\n";
}

}  // namespace

TEST(OpenAiProvider, ModelsRequestAndReply) {
  LoopbackServer server([](const Received&) {
    return Reply::json(200, R"({"object":"list","data":[{"id":"b"},{"id":"mistral-small-latest"},{"id":"a"},{"id":"b"},{"id":"MiniMax-M2.7"}]})");
  });
  OpenAiCompatibleProvider anonymous(config(server.url("/v1"), ""));
  auto ids = anonymous.list_models();
  ASSERT_TRUE(ids.ok()) << http_text(ids.error());
  // The ids come back sorted by byte value with duplicates removed: "b" was sent twice and appears
  // once, and "MiniMax-M2.7" comes first because capitals sort before small letters.
  EXPECT_EQ(ids.value(), (std::vector<std::string>{"MiniMax-M2.7", "a", "b", "mistral-small-latest"}));
  auto r = server.last();
  EXPECT_EQ(r.method + " " + r.target, "GET /v1/models");
  // For the models list an empty key means no header at all. complete() differs: it sends "Bearer
  // " with nothing after it, as the end of CompleteBodyAndReply expects.
  EXPECT_FALSE(r.has("authorization"));
  EXPECT_EQ(r.header("accept"), "*/*");
  EXPECT_FALSE(r.has("user-agent"));

  OpenAiCompatibleProvider keyed(config(server.url("/v1"), test_key()));
  ASSERT_TRUE(keyed.list_models().ok());
  EXPECT_EQ(server.last().header("authorization"), "Bearer " + test_key());
}

// Fixes how strict the reading of the list is: an additional member is accepted, while a missing
// data member, an id that is not a string and a repeated id each fail the complete list.
TEST(OpenAiProvider, ModelsReplyShapes) {
  struct Case {
    std::string body;
    bool ok;
    std::string error_start;
  };
  std::vector<Case> cases = {
      {R"({"data":[],"more":1})", true, ""},
      {R"({"models":[]})", false, "error decoding response body: missing field `data`"},
      {R"({"data":[{"id":3}]})", false, "error decoding response body"},
      {R"({"data":[{"id":"a","id":"b"}]})", false, "error decoding response body: duplicate field `id`"},
      {"not json", false, "error decoding response body: "},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const Received&) { return Reply::json(200, c.body); });
    OpenAiCompatibleProvider p(config(server.url(), ""));
    auto ids = p.list_models();
    EXPECT_EQ(ids.ok(), c.ok) << c.body;
    if (!c.ok) {
      // rfind with position 0 tests for a prefix. Where the parser adds its own detail, just the
      // stable start of the message is compared.
      EXPECT_EQ(http_text(ids.error()).rfind(c.error_start, 0), 0u) << http_text(ids.error());
    } else {
      EXPECT_TRUE(ids.value().empty());
    }
  }
}

TEST(OpenAiProvider, AModelsListOf300000RecordsIsRead) {
  // 300,000 records: a filtering read that looks through the list at each record's end
  // would spin for minutes.
  std::string body = R"({"data":[)";
  // The ids run from m0 to m999 and repeat 300 times, so 1000 remain once duplicates are dropped,
  // and "m0" sorts first.
  for (int i = 0; i < 300'000; ++i) body += (i ? ",{\"id\":\"m" : "{\"id\":\"m") + std::to_string(i % 1000) + "\"}";
  LoopbackServer server([&](const Received&) { return Reply::json(200, body + "]}"); });
  OpenAiCompatibleProvider p(config(server.url(), ""));
  auto ids = p.list_models();
  ASSERT_TRUE(ids.ok()) << http_text(ids.error());
  EXPECT_EQ(ids.value().size(), 1000u);
  EXPECT_EQ(ids.value().front(), "m0");
}

// Sends each status through all three calls. complete() and stream() must report the same error,
// while the models list has no rate-limit kind and gives 429 as a plain provider error.
TEST(OpenAiProvider, StatusRules) {
  // {status, body} -> what complete, stream and the models list give
  int status = 0;
  std::string body;
  LoopbackServer server([&](const Received&) { return Reply::json(status, body); });
  OpenAiCompatibleProvider p(config(server.url(), test_key()));
  struct Case {
    int status;
    std::string body;
    std::string complete, models;
  };
  // Longer than the part of an error body that is kept: of these 2000 characters the expected
  // message holds the first 500.
  std::string big(2000, 'x');
  std::vector<Case> cases = {
      {429, "slow down", "RateLimit", "Provider 429 slow down"},
      {401, "bad key", "Auth bad key", "Auth bad key"},
      {403, "forbidden", "Provider 403 forbidden", "Provider 403 forbidden"},
      {500, big, "Provider 500 " + big.substr(0, 500), "Provider 500 " + big.substr(0, 500)},
      {302, "moved", "Provider 302 moved", "Provider 302 moved"},
  };
  auto describe = [](const AiError& e) -> std::string {
    if (e.as<AiError::RateLimit>()) return "RateLimit";
    if (auto* a = e.as<AiError::Auth>()) return "Auth " + a->detail;
    if (auto* pr = e.as<AiError::Provider>()) return "Provider " + std::to_string(pr->status) + " " + pr->message;
    // An unexpected kind comes out with its Http text, so the failed comparison shows what really
    // arrived.
    return "other: " + http_text(e);
  };
  for (const auto& c : cases) {
    status = c.status;
    body = c.body;
    auto done = p.complete(request());
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(describe(done.error()), c.complete);
    auto stream = p.stream(request());
    // stream() succeeds whatever the server will answer, because the request goes out with the
    // first pull. The status error is then the first and single item.
    ASSERT_TRUE(stream.ok());
    auto d = drain(*stream.value());
    EXPECT_TRUE(d.chunks.empty());
    ASSERT_TRUE(d.error);
    EXPECT_EQ(describe(*d.error), c.complete);
    auto models = p.list_models();
    ASSERT_FALSE(models.ok());
    EXPECT_EQ(describe(models.error()), c.models);
  }
  // an error body's credential is redacted
  status = 401;
  // The joined text is "key AKIA", sixteen times Q and " refused". Just the credential in the
  // middle is replaced; the words around it stay readable.
  body = std::string("key AK") + "IA" + std::string(16, 'Q') + " refused";
  auto redacted = p.complete(request());
  EXPECT_EQ(describe(redacted.error()), "Auth key [REDACTED] refused");
}

// Compares the request of complete() byte by byte, then feeds it replies of different shapes to
// show which parts of an answer may be absent.
TEST(OpenAiProvider, CompleteBodyAndReply) {
  std::string reply;
  LoopbackServer server([&](const Received&) { return Reply::json(200, reply); });
  OpenAiCompatibleProvider p(config(server.url("/v1"), test_key()));
  auto r = request();
  r.temperature = 0.7f;
  r.max_tokens = 256;
  // Must stay inside the program: the exact body comparison below has no metadata member.
  r.metadata["workspace"] = "/tmp";
  reply = R"({"choices":[{"message":{"content":"hecho"}},{"message":{"content":"no"}}],"usage":{"prompt_tokens":12,"completion_tokens":34}})";
  auto c = p.complete(r);
  ASSERT_TRUE(c.ok()) << http_text(c.error());
  // The reply has two choices, and the text is taken from the first.
  EXPECT_EQ(c.value().text, "hecho");
  EXPECT_EQ(c.value().usage.input_tokens, 12u);
  EXPECT_EQ(c.value().usage.output_tokens, 34u);
  auto got = server.last();
  EXPECT_EQ(got.method + " " + got.target, "POST /v1/chat/completions");
  // complete() writes its members in this fixed order and prints 0.7f as 0.7. The streaming
  // request has another order and another number format, so the two expected bodies cannot be
  // shared.
  EXPECT_EQ(got.body, "{\"model\":\"m-default\",\"messages\":[{\"role\":\"system\",\"content\":\"sys\"},"
                      "{\"role\":\"user\",\"content\":\"hola \xC3\xB1\"}],\"temperature\":0.7,\"max_tokens\":256,"
                      "\"stream\":false}");
  EXPECT_EQ(got.header("authorization"), "Bearer " + test_key());
  EXPECT_EQ(got.header("content-type"), "application/json");
  EXPECT_EQ(got.header("accept"), "*/*");
  // An Expect header would ask the server for an interim answer before the body is sent.
  EXPECT_FALSE(got.has("expect"));

  struct Case {
    std::string reply, text;
    std::optional<std::uint32_t> in, out;
  };
  // Anything that parses as JSON counts as a success, even an array at the top level; what cannot
  // be found becomes empty text. Token counts of -1 and 2.5 are not unsigned integers, so they are
  // left unset and the text is still delivered.
  std::vector<Case> cases = {
      {R"({"choices":[]})", "", {}, {}},
      {R"({"choices":[{"message":{"content":null}}]})", "", {}, {}},
      {R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":-1,"completion_tokens":2.5}})", "x", {}, {}},
      {R"([1,2])", "", {}, {}},
  };
  for (const auto& k : cases) {
    reply = k.reply;
    auto res = p.complete(request("own-model"));
    ASSERT_TRUE(res.ok()) << k.reply;
    EXPECT_EQ(res.value().text, k.text);
    EXPECT_EQ(res.value().usage.input_tokens, k.in);
    EXPECT_EQ(res.value().usage.output_tokens, k.out);
  }
  // Looks at the request of the last loop pass: a model named in the request wins over
  // "m-default".
  EXPECT_NE(server.last().body.find("\"model\":\"own-model\""), std::string::npos);
  // A reply that is not JSON at all is an error, in contrast to the odd but valid shapes above.
  reply = "<html>";
  auto bad = p.complete(request());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(http_text(bad.error()).rfind("error decoding response body", 0), 0u);

  // no default model and none asked: the empty string; no temperature or limit: no members
  OpenAiCompatibleProvider bare(config(server.url("/v1"), "", ""));
  reply = "{}";
  ASSERT_TRUE(bare.complete(request()).ok());
  // The first 11 characters are exactly {"model":"" and so show that the member is sent with an
  // empty value and not left out.
  EXPECT_EQ(server.last().body.substr(0, 11), "{\"model\":\"\"");
  EXPECT_EQ(server.last().body.find("temperature"), std::string::npos);
  EXPECT_EQ(server.last().header("authorization"), "Bearer ");
}

TEST(OpenAiProvider, StreamBodyAndChunks) {
  // Each piece is a text and the pause before it. The handler reads the vector at each request, so
  // it is filled before the stream is pulled.
  std::vector<Piece> pieces;
  LoopbackServer server([&](const Received&) { return Reply::sse(pieces); });
  OpenAiCompatibleProvider p(config(server.url("/v1"), test_key()));
  auto r = request();
  r.temperature = 0.7f;
  r.max_tokens = 256;
  std::string role_only = "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n";
  std::string finish = "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n";
  // All events arrive in one piece, so the three texts are joined into one chunk "abc". The event
  // with just a role and the one with just a finish reason add nothing.
  pieces = {{role_only + openai_delta("a") + openai_delta("b") + openai_delta("c") + finish + "data: [DONE]\n\n", 0}};
  auto s = p.stream(r);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(server.count(), 0u);  // nothing sent before the first pull
  auto d = drain(*s.value());
  EXPECT_FALSE(d.error);
  EXPECT_EQ(d.chunks, std::vector<std::string>{"abc"});
  // The members are in alphabetical order here, and the float 0.7f is widened to double before
  // printing, which gives 0.699999988079071.
  EXPECT_EQ(server.last().body,
            "{\"max_tokens\":256,\"messages\":[{\"content\":\"sys\",\"role\":\"system\"},{\"content\":\"hola \xC3\xB1\","
            "\"role\":\"user\"}],\"model\":\"m-default\",\"stream\":true,\"temperature\":0.699999988079071}");

  // one event per piece: one chunk each; an error event in between ends the stream with
  // the service's text (redacted), what came before it already delivered
  const std::string leaked = std::string("sk") + "-" + std::string(24, 'q');
  // The service may send its error as an object with a message or as a bare string; both must give
  // the same redacted text.
  for (const auto& error : {"{\"error\":{\"message\":\"cuota agotada " + leaked + "\"}}",
                            "{\"error\":\"cuota agotada " + leaked + "\"}"}) {
    // The pauses keep the three events in separate reads. "b" is sent after the error and must not
    // appear in the chunks.
    pieces = {{openai_delta("a"), 0}, {"data: " + error + "\n\n", 30}, {openai_delta("b"), 30}};
    auto d2 = drain(*p.stream(request()).value());
    EXPECT_EQ(d2.chunks, (std::vector<std::string>{"a"}));
    ASSERT_TRUE(d2.error) << error;
    auto* provider = d2.error->as<AiError::Provider>();
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->message, "cuota agotada [REDACTED]");
    // The response head had already arrived with 200, so that is the status the error carries
    // although the event reports a failure.
    EXPECT_EQ(provider->status, 200);
  }
  // in the same read as the text before it: the text first, then the failure
  pieces = {{openai_delta("a") + "data: {\"error\":{\"code\":7}}\n\n" + openai_delta("b"), 0}};
  // Text and failure share one read here, so the reader must hand out "a" before it reports the
  // error, and drop "b".
  auto d3 = drain(*p.stream(request()).value());
  EXPECT_EQ(d3.chunks, (std::vector<std::string>{"a"}));
  ASSERT_TRUE(d3.error && d3.error->as<AiError::Provider>());
  // With no message member to quote, the error object itself becomes the text.
  EXPECT_EQ(d3.error->as<AiError::Provider>()->message, "{\"code\":7}");
}

// Checks the line rules of the event reader through a real connection: which lines count as data,
// what ends the stream, and how lines cut between reads are put together again.
TEST(OpenAiProvider, EventReaderLines) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> chunks;
  };
  std::string ev = openai_delta("x");
  std::string n_tilde = openai_delta("\xC3\xB1");
  // Cuts the finished event, one byte after the start of ñ. The first piece ends in C3 and the
  // second begins with B1, so decoding each read by itself would damage the character.
  auto cut = n_tilde.find("\xC3") + 1;  // split inside the two-byte character
  // "[DONE]" ends the stream with or without the space after the colon and with trailing spaces.
  // "[done]" does not, so the event after it still counts and gives "xx". "DATA" and "data " with
  // a space before the colon are not the data field. A last line without a line end is read when
  // the body ends.
  std::vector<Case> cases = {
      {{ev + "data:[DONE]\n" + ev}, {"x"}},
      {{ev + "data: [DONE]  \n"}, {"x"}},
      {{ev + "data: [done]\n" + ev}, {"xx"}},
      {{"DATA: {\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\ndata : {}\n" + ev}, {"x"}},
      {{n_tilde.substr(0, cut), n_tilde.substr(cut)}, {"\xC3\xB1"}},
      {{openai_delta(""), ev}, {"x"}},
      {{"data: {\"choices\":[{\"delta\":{\"content\":\"end\"}}]}"}, {"end"}},
      {{": comment\n\n"}, {}},
      {{"data: {\"choices\":[{\"delta\":{\"content\":\"crlf\"}}]}\r\n\r\n"}, {"crlf"}},
  };
  for (const auto& c : cases) {
    std::vector<Piece> pieces;
    // The first piece goes out at once and each later one after a pause, so the pieces arrive in
    // separate reads.
    for (auto& p : c.pieces) pieces.push_back({p, pieces.empty() ? 0 : 40});
    LoopbackServer server([&](const Received&) { return Reply::sse(pieces); });
    OpenAiCompatibleProvider p(config(server.url(), ""));
    auto d = drain(*p.stream(request()).value());
    EXPECT_FALSE(d.error) << c.pieces[0];
    EXPECT_EQ(d.chunks, c.chunks) << c.pieces[0];
  }
  // a lone carriage return does not end a line
  std::string pending = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\rtail\n";
  // Calls the line reader directly. Everything up to \n is one line, and its JSON is followed by
  // "tail", so it does not parse and gives no text. If \r ended a line, the result would be "a".
  EXPECT_EQ(drain_sse_lines(pending, &extract_openai_delta).text, "");
}

// Goes through failures before and after the response head. Before it the text starts with "error
// sending request for url", after it with "error decoding response body"; which one appears tells
// how far the exchange got.
TEST(HttpMachinery, FailuresOfTheWire) {
  // a body cut mid-way: the chunks so far, then one Http item
  LoopbackServer cut([](const Received&) {
    Reply r = Reply::sse({{openai_delta("a"), 0}});
    // Together with the next line this makes the server end the connection before the body it
    // announced is complete.
    r.chunked = false;
    r.close_mid_body = true;
    return r;
  });
  OpenAiCompatibleProvider p(config(cut.url(), ""));
  auto d = drain(*p.stream(request()).value());
  EXPECT_EQ(d.chunks, std::vector<std::string>{"a"});
  ASSERT_TRUE(d.error);
  EXPECT_EQ(http_text(*d.error).rfind("error decoding response body: ", 0), 0u) << http_text(*d.error);

  // a slow head: the overall time-out before the response head
  LoopbackServer slow([](const Received&) {
    Reply r = Reply::json(200, "{}");
    r.head_delay_ms = 2000;
    return r;
  });
  // The total limit of 300 ms is well below the 2000 ms the server waits before its head.
  OpenAiCompatibleProvider hasty(config(slow.url("/v1"), "", "m", 300));
  auto c = hasty.complete(request());
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(http_text(c.error()), "error sending request for url (" + slow.url("/v1/chat/completions") +
                                      "): operation timed out");

  // a stream that outlives the overall time-out
  LoopbackServer endless([](const Received&) {
    std::vector<Piece> pieces;
    // 40 pieces at 50 ms take about 2 seconds, five times the 400 ms limit set below, so the
    // time-out falls in the middle of the stream.
    for (int i = 0; i < 40; ++i) pieces.push_back({openai_delta("z"), 50});
    return Reply::sse(pieces);
  });
  OpenAiCompatibleProvider timed(config(endless.url(), "", "m", 400));
  auto t = drain(*timed.stream(request()).value());
  // How many chunks fit into the limit depends on timing, so the test asks just for some text
  // before the error.
  EXPECT_FALSE(t.chunks.empty());
  ASSERT_TRUE(t.error);
  auto text = http_text(*t.error);
  EXPECT_EQ(text.rfind("error decoding response body", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("operation timed out")) << text;

  // nothing listens: the client's text names the URL without its user information
  int dead_port;
  // Listening and closing at once yields a port number on which nothing answers, so the connection
  // is refused quickly and does not run into a time-out.
  int fd = tarnwick::testing::listen_loopback(dead_port);
  ::close(fd);
  OpenAiCompatibleProvider gone(config("http://user:pw@127.0.0.1:" + std::to_string(dead_port), ""));
  auto m = gone.list_models();
  ASSERT_FALSE(m.ok());
  auto gone_text = http_text(m.error());
  EXPECT_EQ(gone_text.rfind("error sending request for url (http://127.0.0.1:" + std::to_string(dead_port) + "/models): ", 0),
            0u) << gone_text;
  // Searches the complete text, because the part after the URL could also repeat the password.
  EXPECT_EQ(gone_text.find("pw"), std::string::npos);
}

// A line break inside a key would end the header and start another one, so such keys must be
// refused before anything is sent. Tab and 0x7F are refused as well.
TEST(HttpMachinery, ControlCharactersInAKeyAreRefusedBeforeSending) {
  LoopbackServer server([](const Received&) { return Reply::json(200, "{}"); });
  for (std::string bad : {std::string("abc\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\tb"),
                          std::string("a\x7f")}) {
    OpenAiCompatibleProvider p(config(server.url(), bad));
    auto c = p.complete(request());
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(http_text(c.error()).rfind("builder error", 0), 0u);
    // The error must not quote the key; "abc" is the start of the first one.
    EXPECT_EQ(http_text(c.error()).find("abc"), std::string::npos);
    // The stream opens without complaint and reports the bad key as its item, just as it does with
    // other failures of the request.
    auto s = drain(*p.stream(request()).value());
    ASSERT_TRUE(s.error);
    EXPECT_EQ(http_text(*s.error).rfind("builder error", 0), 0u);
    // This provider sends the key in a different header, x-api-key, so the refusal is checked for
    // it separately.
    AnthropicCompatibleProvider a(config(server.url(), bad));
    EXPECT_FALSE(a.list_models().ok());
  }
  // Counts over all keys and all three calls: not one of them may have reached the server.
  EXPECT_EQ(server.count(), 0u);
}

// A redirect is followed when it leads back to the same host and port, and the key goes along. One
// to another port is another origin; it is not followed, and its 302 is reported as the error.
TEST(HttpMachinery, RedirectsStayOnTheirOrigin) {
  // If the client followed the redirect, the id "stolen" would come back and the count at the end
  // would not be 0.
  LoopbackServer other([](const Received&) { return Reply::json(200, R"({"data":[{"id":"stolen"}]})"); });
  std::string other_url = other.url("/v1/models");
  LoopbackServer server([&](const Received& r) {
    if (r.target == "/old/models") {
      Reply rep = Reply::json(301, "moved");
      // A relative target, resolved against the same server; the request then reaches the last
      // return of this handler.
      rep.headers.push_back({"Location", "/v1/models"});
      return rep;
    }
    if (r.target == "/away/models") {
      Reply rep = Reply::json(302, "gone elsewhere");
      rep.headers.push_back({"Location", other_url});
      return rep;
    }
    return Reply::json(200, R"({"data":[{"id":"here"}]})");
  });
  OpenAiCompatibleProvider same(config(server.url("/old"), test_key()));
  auto ok = same.list_models();
  ASSERT_TRUE(ok.ok()) << http_text(ok.error());
  EXPECT_EQ(ok.value(), std::vector<std::string>{"here"});
  // The last request the server saw is the one after the redirect, so this shows that the key was
  // sent again.
  EXPECT_EQ(server.last().header("authorization"), "Bearer " + test_key());

  OpenAiCompatibleProvider away(config(server.url("/away"), test_key()));
  auto refused = away.list_models();
  ASSERT_FALSE(refused.ok());
  auto* pr = refused.error().as<AiError::Provider>();
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->status, 302);
  EXPECT_EQ(pr->message, "gone elsewhere");
  // The other server got no request at all, so the key cannot have reached it.
  EXPECT_EQ(other.count(), 0u);
}

// Calls display_url directly, without a connection. User information goes completely, while in the
// query and the fragment just the secret value is replaced, so the URL stays useful in an error
// text.
TEST(HttpMachinery, ErrorTextsShowNoKeysOfTheUrl) {
  const std::string key = std::string("sk") + "-" + std::string(24, 'q');
  struct Case {
    std::string url, shown;
  };
  // A value is hidden when its name is known as a secret, in any case of letters (key, API_KEY),
  // or when it looks like a credential itself, as under the harmless name q. Both & and ; separate
  // parameters. An empty value such as sig= has nothing to hide and stays as it is.
  std::vector<Case> cases = {
      {"https://bob:pw@api.example.com/v1", "https://api.example.com/v1"},
      {"https://api.example.com/v1?key=abc&model=m&API_KEY=x;page=2",
       "https://api.example.com/v1?key=[REDACTED]&model=m&API_KEY=[REDACTED];page=2"},
      {"https://api.example.com/cb#access_token=t0k&state=s", "https://api.example.com/cb#access_token=[REDACTED]&state=s"},
      {"https://api.example.com/v1?q=" + key + "&sig=", "https://api.example.com/v1?q=[REDACTED]&sig="},
      {"https://api.example.com/v1?" + key, "https://api.example.com/v1?[REDACTED]"},
      // not parsable: the user information and the keys go all the same
      {"https://u:pw@exa mple.com/v1?password=hunter2", "https://exa mple.com/v1?password=[REDACTED]"},
      {"https://api.example.com/v1?page=2&sort=name", "https://api.example.com/v1?page=2&sort=name"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_url(c.url), c.shown) << c.url;
}

TEST(HttpMachinery, SystemProxyIsUsed) {
  LoopbackServer server([](const Received&) { return Reply::json(200, R"({"data":[{"id":"via-proxy"}]})"); });
  LoopbackProxy proxy;
  // Set before the provider and its client are created, so the client finds it whether it reads
  // the environment at its creation or at the request.
  setenv("http_proxy", proxy.url().c_str(), 1);
  // Either variable could exempt the loopback address, and the request would then go past the
  // proxy.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  OpenAiCompatibleProvider p(config(server.url("/v1"), ""));
  auto ids = p.list_models();
  // Comes before the ASSERT, which leaves the test on failure; otherwise later tests would inherit
  // the proxy.
  unsetenv("http_proxy");
  ASSERT_TRUE(ids.ok()) << http_text(ids.error());
  EXPECT_EQ(ids.value(), std::vector<std::string>{"via-proxy"});
  // An HTTP proxy gets the full URL as the request target, not just the path. This proves the
  // route, while the id above proves that the real server's answer came back.
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{server.url("/v1/models")});
}

// Follows one provider through complete(), stream() and the models list, with one server that
// changes its kind of answer between the calls.
TEST(AnthropicProvider, HeadersBodiesAndReplies) {
  std::string reply;
  std::vector<Piece> pieces;
  bool streaming = false;
  // The flag chooses between an event stream and a JSON reply, so it must be switched before each
  // change of call.
  LoopbackServer server([&](const Received&) { return streaming ? Reply::sse(pieces) : Reply::json(200, reply); });
  AnthropicCompatibleProvider p(config(server.url("/v1"), test_key(), "claude-x"));
  ChatRequest r;
  r.messages = {{ChatRole::System, "first"}, {ChatRole::User, "u"}, {ChatRole::System, "second"},
                {ChatRole::Assistant, "a"}};
  reply = R"({"content":[{"type":"text","text":"respuesta"}],"usage":{"input_tokens":5,"output_tokens":-1}})";
  auto c = p.complete(r);
  ASSERT_TRUE(c.ok()) << http_text(c.error());
  EXPECT_EQ(c.value().text, "respuesta");
  EXPECT_EQ(c.value().usage.input_tokens, 5u);
  // -1 is not a valid count and is left unset, while the valid input count beside it is kept.
  EXPECT_FALSE(c.value().usage.output_tokens);
  auto got = server.last();
  EXPECT_EQ(got.method + " " + got.target, "POST /v1/messages");
  EXPECT_EQ(got.header("x-api-key"), test_key());
  EXPECT_EQ(got.header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(got.has("authorization"));
  // The first system message moves out of the list into the system member, and the second one is
  // not sent. The request sets no token limit, so 1024 is filled in.
  EXPECT_EQ(got.body, "{\"model\":\"claude-x\",\"max_tokens\":1024,\"system\":\"first\",\"messages\":[{\"role\":\"user\","
                      "\"content\":\"u\"},{\"role\":\"assistant\",\"content\":\"a\"}]}");

  reply = R"({"content":[{"type":"tool_use"},{"text":"later"}]})";
  // The text is taken from the first content block. That block has no text here, so the result is
  // empty and "later" is not used instead.
  EXPECT_EQ(p.complete(request()).value().text, "");

  streaming = true;
  // Shaped like the service's own events: an event line, then the data line whose JSON repeats the
  // type.
  auto delta = [](const std::string& t) {
    return "event: content_block_delta\ndata: " +
           nlohmann::json({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", t}}}}).dump() +
           "\n\n";
  };
  // The error stands between two texts: "Ho" is delivered, and "la" and the stop event after it
  // are not.
  pieces = {{"event: message_start\ndata: {\"type\":\"message_start\"}\n\n" + delta("Ho"), 0},
            {"event: error\ndata: {\"type\":\"error\",\"error\":{\"message\":\"overloaded\"}}\n\n", 30},
            {delta("") + delta("la"), 30},
            {"data: {\"type\":\"message_stop\"}\n\n", 30}};
  ChatRequest sr;
  sr.model = "own";
  sr.max_tokens = 9;
  sr.temperature = 0.5f;
  sr.messages = {{ChatRole::User, "only"}};
  auto d = drain(*p.stream(sr).value());
  EXPECT_EQ(d.chunks, (std::vector<std::string>{"Ho"}));
  ASSERT_TRUE(d.error && d.error->as<AiError::Provider>());
  EXPECT_EQ(d.error->as<AiError::Provider>()->message, "overloaded");
  // The request's own model and limit of 9 replace "claude-x" and 1024. Without a system message
  // there is no system member, and 0.5 prints short because a float holds it exactly.
  EXPECT_EQ(server.last().body, "{\"max_tokens\":9,\"messages\":[{\"content\":\"only\",\"role\":\"user\"}],\"model\":\"own\","
                                "\"stream\":true,\"temperature\":0.5}");

  streaming = false;
  reply = R"({"data":[{"id":"z"},{"id":"y"}]})";
  EXPECT_EQ(p.list_models().value(), (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(server.last().header("x-api-key"), test_key());

  // an empty key still goes out, as an empty header
  AnthropicCompatibleProvider keyless(config(server.url("/v1"), ""));
  ASSERT_TRUE(keyless.list_models().ok());
  EXPECT_EQ(server.last().header("x-api-key"), "");
  reply = "{}";
  ASSERT_TRUE(keyless.complete(request()).ok());
  EXPECT_EQ(server.last().header("x-api-key"), "");
}
