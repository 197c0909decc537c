// The request log's formatter and its redaction as a round trip. The input
// steers a builder that writes bodies, headers and URLs the way clients and
// servers write them (form fields, JSON of every kind of value, multipart
// parts, nested URLs, markup, credentials and cookies), with known secret
// values under the names the redaction knows, spelled in any letter case and
// with percent or JSON escapes. No secret value survives in what the log
// shows; a marked value under a name that is no secret survives in every
// readable body. Raw input bytes go through the same formatter under any
// media type, and a type the redaction cannot read is never shown.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PKFSessionFetcherLogBodies.h"
#include "PKFSessionFetcherLogRedaction.h"
#include "platform/json/JSONWriter.h"

using namespace platform;

namespace {

// Any of these may be drawn to carry a secret, so a name added here must be one the redaction
// hides in form fields, JSON keys, part names and header names alike. "code" is the exception that
// secretJSONValue handles, since a number under it stays visible.
constexpr const char* kSecretNames[] = {
    "access_token", "refresh_token", "id_token", "client_secret", "code", "code_verifier", "password", "passwd",
    "device_code",  "assertion",     "signature", "policy",       "key",  "sig",           "X-Goog-Signature",
    "X-Amz-Signature"};

// Shown wherever it stands in a readable body: its name is no secret.
constexpr const char* kMarkName = "note";
// Upper case keeps filler from spelling the mark by chance, so finding it in the output proves
// that the marked field itself was shown.
constexpr const char* kMark = "VISIBLEMARK";

// Secret values are upper-case letters and digits ("SECRET7Z", or ten-digit
// numbers), filler lower-case letters only, so no filler ever spells one.
class Builder {
 public:
  // Keeps a reference only, so the provider must outlive the builder and every draw advances the
  // caller's input.
  explicit Builder(FuzzedDataProvider& in) : in_(in) {}

  // The count of values made so far numbers the next one, so the first is "SECRET0Z". The closing
  // Z keeps "SECRET1Z" from matching inside "SECRET10Z". Each value is recorded when made, so a
  // builder method can't place one that goes unsearched.
  std::string secret() {
    std::string value = "SECRET" + std::to_string(secrets_.size()) + "Z";
    secrets_.push_back(value);
    return value;
  }
  // For JSON numbers, which can't hold letters. It shares the count with secret(): after two
  // earlier values it gives 7000000000 + 2 * 7919 = 7000015838. Filler numbers stay below 1000 and
  // can't be mistaken for one.
  std::string numericSecret() {
    std::string value = std::to_string(7000000000LL + static_cast<long long>(secrets_.size()) * 7919);
    secrets_.push_back(value);
    return value;
  }
  [[nodiscard]] const std::vector<std::string>& secrets() const { return secrets_; }

  // At least one letter long, so generated names, hosts and tags are never empty.
  std::string filler(std::size_t longest = 8) {
    std::string out;
    const std::size_t length = in_.ConsumeIntegralInRange<std::size_t>(1, longest);
    for (std::size_t i = 0; i < length; ++i) out += static_cast<char>('a' + in_.ConsumeIntegralInRange(0, 25));
    return out;
  }

  // False once the input has run out.
  bool choice() { return in_.ConsumeBool(); }
  // Draws from 0 to count - 1, so count must be at least 1. Exhausted input gives 0, which is why
  // case 0 of the switches below never recurses: a short input still ends.
  int pick(int count) { return in_.ConsumeIntegralInRange(0, count - 1); }
  // N comes from the array or braced list itself, so the range drawn from can't drift from the
  // number of options.
  template <std::size_t N>
  const char* pickOf(const char* const (&options)[N]) {
    return options[pick(static_cast<int>(N))];
  }

  // A secret name in any letter case; with `escape`, some of its characters
  // written as escapes ("%5F" or "\u005f").
  std::string secretName(const char* escape, std::string* plain = nullptr) {
    const std::string name = pickOf(kSecretNames);
    // Hands out the name as listed, before letter case and escapes change it, for callers that
    // must know which name it really is.
    if (plain) *plain = name;
    std::string out;
    for (char c : name) {
      if (std::isalpha(static_cast<unsigned char>(c)) && choice()) {
        // The case flips before the escape is written, so the escape encodes the flipped letter:
        // "c" can become "C" and then "%43".
        c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
      }
      if (escape && choice()) {
        char hex[8];
        std::snprintf(hex, sizeof hex, escape, static_cast<unsigned char>(c));
        out += hex;
      } else {
        out += c;
      }
    }
    return out;
  }

  // Form fields: secret fields, filler fields, and filler fields whose value
  // is a URL that carries fields of its own, escaped once.
  std::string formFields(bool escaped, int depth) {
    // Inside a nested URL the separators are escaped, so they belong to the outer field's value
    // and split into fields only after one decoding.
    const std::string separator = escaped ? "%26" : pickOf({"&", ";"});
    const std::string equals = escaped ? pickOf({"%3D", "%3d"}) : "=";
    std::string out;
    const int count = pick(5) + 1;
    for (int i = 0; i < count; ++i) {
      if (!out.empty()) out += separator;
      if (choice()) {
        out += secretName(choice() ? "%%%02X" : nullptr) + equals + secret();
      } else if (!escaped && depth == 0 && choice()) {
        // Only unescaped fields at depth 0 nest a URL, so there is one level of it. A result may
        // read "a=https%3A%2F%2Fb%2Fcb%3Fcode%3DSECRET0Z": the outer name is harmless and the
        // secret's name shows up only once the value is decoded.
        out += filler() + "=https%3A%2F%2F" + filler() + "%2Fcb%3F" + formFields(true, depth + 1);
      } else {
        out += filler() + equals + filler();
      }
    }
    return out;
  }

  // A quoted-string's text with some characters written as quoted pairs ("\w").
  std::string quoted(const std::string& text) {
    std::string out;
    for (char c : text) {
      // "code" may come out as "c\ode", which names the same field once the backslash is dropped.
      // A percent escape already in the name can be split this way too.
      if (choice()) out += '\\';
      out += c;
    }
    return out;
  }

  // Blanks that JSON allows between tokens, so the redaction can't count on compact text.
  std::string space() { return pickOf({"", " ", "\n  "}); }

  // A JSON value; under a secret key any kind of value, never a number under
  // "code" (an error code, which the log shows).
  std::string jsonValue(int depth) {
    // Past depth 3 only the first three kinds are drawn, none of which holds another JSON value,
    // so the recursion ends.
    switch (depth > 3 ? pick(3) : pick(6)) {
      case 0:
        return "\"" + filler() + "\"";
      case 1:
        return std::to_string(pick(1000));
      // The fields contain no quote, backslash or control character, so they can stand in a JSON
      // string as they are. Depth 1 keeps a further URL from being nested in them.
      case 2:
        return "\"https://" + filler() + "/p?" + formFields(false, 1) + "\"";
      case 3:
        return pickOf({"true", "false", "null"});
      case 4: {
        std::string out = "[";
        const int count = pick(4);
        for (int i = 0; i < count; ++i) out += (i ? "," : "") + space() + jsonValue(depth + 1);
        return out + "]";
      }
      default:
        return jsonObject(depth + 1, false);
    }
  }

  std::string secretJSONValue(const std::string& plainName, int depth) {
    switch (pick(4)) {
      case 0:
        // Under "code" a number would rightly be shown and fail the check, so that name falls
        // through to the quoted secret.
        if (!platform::equalsIgnoringCase(plainName, "code")) return numericSecret();
        [[fallthrough]];
      case 1:
        return "\"" + secret() + "\"";
      // Here and in the object below, the secret sits deeper than the secret key and has no secret
      // name of its own, so everything under the key has to be hidden.
      case 2:
        return "[\"" + secret() + "\"," + space() + jsonValue(depth + 1) + "]";
      default:
        return "{\"" + filler() + "\":" + space() + "\"" + secret() + "\"}";
    }
  }

  std::string jsonObject(int depth, bool marked) {
    std::string out = "{";
    bool first = true;
    auto member = [&](const std::string& key, const std::string& value) {
      out += (first ? "" : ",") + space() + "\"" + key + "\":" + space() + value;
      first = false;
    };
    // The mark goes first, ahead of the random members.
    if (marked) member(kMarkName, std::string("\"") + kMark + "\"");
    const int count = pick(4) + (marked ? 1 : 0);
    for (int i = 0; i < count; ++i) {
      if (choice()) {
        std::string plain;
        // The key may carry JSON escapes, percent escapes or just changed letter case. The value
        // is chosen by the plain name, because an escaped "code" is still "code" to the redaction.
        const std::string key = secretName(pickOf({"\\u%04x", "%%%02X"}), &plain);
        const std::string written = choice() ? key : plain;
        member(written, secretJSONValue(plain, depth));
      } else {
        member(filler(), jsonValue(depth));
      }
    }
    return out + space() + "}";
  }

  // The optional lead puts text before the first tag, so markup can't be recognized by its first
  // character alone.
  std::string markup() {
    const std::string lead = choice() ? filler() + ": " : "";
    if (choice()) {
      // Tag names are drawn separately, so end tags need not match start tags and the text need
      // not parse as XML. One secret is element text, the other an attribute value.
      return lead + "<?xml version=\"1.0\"?><" + filler() + "><" + pickOf(kSecretNames) + ">" + secret() + "</" +
             filler() + "><item " + pickOf(kSecretNames) + "=\"" + secret() + "\"/></" + filler() + ">";
    }
    // The input's secret stands in a different attribute from its name, and the script's secret
    // belongs to a filler variable. Redaction by name alone would miss the second.
    return lead + "<html><form><input name=\"" + std::string(pickOf(kSecretNames)) + "\" value=\"" + secret() +
           "\"></form><script>var " + filler() + " = '" + secret() + "';</script></html>";
  }

  // Neither 0x89 at the start nor a run of 0xF0 is valid UTF-8, so a multipart body holding this
  // part is not valid text as a whole, yet its mark must still be shown.
  std::string binary() {
    std::string out = "\x89PNG\r\n\x1a\n";
    out += std::string(static_cast<std::size_t>(pick(16)), '\xF0');
    return out;
  }

  // No type stands for a body sent without a Content-Type. showsMark is set only when the whole
  // mark is in the bytes and the request log has to show it.
  struct Body {
    std::string bytes;
    std::optional<std::string> type;
    bool showsMark;
  };

  Body multipart(int depth) {
    // The depth is part of the boundary, so an inner document's "--BOUNDARY1" lines can't end a
    // part of the outer "BOUNDARY0".
    const std::string boundary = "BOUNDARY" + std::to_string(depth);
    // Drawn once per level, so an inner document may break its lines differently from the one
    // around it.
    const std::string br = choice() ? "\r\n" : "\n";
    std::string out;
    auto part = [&](const std::string& headers, const std::string& body) {
      out += "--" + boundary + br + headers + br + br + body + br;
    };
    part("Content-Disposition: form-data; name=\"" + std::string(kMarkName) + "\"", kMark);
    const int count = pick(6) + 1;
    for (int i = 0; i < count; ++i) {
      switch (pick(7)) {
        case 0:
          // Other parameters may stand before the name, among them "filename=", which must not be
          // taken for "name=".
          part("Content-Disposition: form-data; " + std::string(pickOf({"", "stray; ", "filename=\"f.txt\"; "})) +
                   "name=\"" + quoted(secretName(choice() ? "%%%02X" : nullptr)) + "\"",
               secret());
          break;
        case 1:
          // The name is unquoted here, so it ends at the line break, with or without another
          // header after it.
          part("Content-Disposition: form-data; name=" + secretName(nullptr) +
                   (choice() ? br + "Content-Type: text/plain" : ""),
               secret());
          break;
        case 2:
          part("Content-Type: application/json", jsonObject(1, false));
          break;
        case 3:
          // The part's own name is harmless; any secrets are in the fields that make up its body.
          part("Content-Disposition: form-data; name=\"" + filler() + "\"", formFields(false, 0));
          break;
        case 4:
          part("Content-Type: " + std::string(pickOf({"text/html", "application/xml", "text/plain"})), markup());
          break;
        case 5:
          part("Content-Disposition: form-data; name=\"file\"; filename=\"a.png\"" + br + "Content-Type: image/png",
               binary());
          break;
        default:
          // Documents nest to depth 2 at most; at that depth this draw adds no part.
          if (depth < 2) {
            const Body inner = multipart(depth + 1);
            part("Content-Type: " + *inner.type, inner.bytes);
          }
          break;
      }
    }
    out += "--" + boundary + "--" + br;
    // Inner documents return before the draw below, so they have a type, which the outer level
    // dereferences without a check.
    if (depth > 0) return {out, "multipart/mixed; boundary=" + boundary, true};
    switch (pick(3)) {
      case 0:
        return {out, "multipart/form-data; boundary=" + boundary, true};
      case 1:
        return {out, "multipart/related; boundary=\"" + boundary + "\"", true};
      default:
        // Without a type, the boundary can be learned only from the body itself.
        return {out, std::nullopt, true};
    }
  }

  Body body() {
    switch (pick(4)) {
      case 0: {
        const std::string fields = std::string(kMarkName) + "=" + kMark + "&" + formFields(false, 0);
        return {fields, choiceOfType({"application/x-www-form-urlencoded", "text/plain"}), true};
      }
      case 1: {
        std::string json = jsonObject(0, true);
        // A cut may fall anywhere, even at 0, and may remove the mark, so showsMark is false for
        // it. A secret cut in half no longer matches its recorded value.
        if (choice()) {
          // Cut short: the part that arrived still hides its secrets.
          json.resize(in_.ConsumeIntegralInRange<std::size_t>(0, json.size()));
          return {json, choiceOfType({"application/json", "text/plain"}), false};
        }
        return {json, choiceOfType({"application/json", "application/problem+json", "text/plain"}), true};
      }
      case 2:
        return multipart(0);
      default:
        // Markup carries no mark, so only its secrets are checked.
        return {markup(), choiceOfType({"application/xml", "text/xml", "text/html; charset=utf-8",
                                        "application/xhtml+xml", "image/svg+xml", "application/atom+xml",
                                        "text/plain"}),
                false};
    }
  }

  template <std::size_t N>
  std::optional<std::string> choiceOfType(const char* const (&types)[N]) {
    if (choice()) return std::nullopt;
    return std::string(pickOf(types));
  }

  HTTPHeaderFields headers() {
    HTTPHeaderFields fields;
    const int count = pick(6) + 1;
    for (int i = 0; i < count; ++i) {
      switch (pick(7)) {
        case 0:
          // The last option has no scheme word, so the bare credential must be hidden as well.
          fields.add(pickOf({"Authorization", "Proxy-Authorization", "authorization"}),
                     std::string(pickOf({"Bearer ", "bearer ", "Basic ", "Digest ", "QuandorLogin auth=", ""})) +
                         secret());
          break;
        case 1:
          fields.add("Authorization", "OAuth oauth_token=\"" + secret() + "\", oauth_nonce=\"" + filler() + "\"");
          break;
        case 2:
          // Cookie names are filler, so the values have to be hidden because of the header they
          // are in.
          fields.add("Cookie", filler() + "=" + secret() + "; " + filler() + "=" + secret());
          break;
        case 3:
          fields.add("Set-Cookie", filler() + "=" + secret() + "; Path=/" +
                                       (choice() ? "; Expires=Wed, 21 Oct 2026 07:28:00 GMT" : "") + "; HttpOnly");
          break;
        case 4:
          fields.add("Location", "https://" + filler() + "/cb" + pickOf({"?", "#"}) + formFields(false, 0));
          break;
        case 5:
          // Letter case may vary, but there are no escapes, as a header name is not decoded.
          fields.add(secretName(nullptr), secret());
          break;
        default:
          fields.add("X-" + filler(), formFields(false, 0));
          break;
      }
    }
    return fields;
  }

  std::string urlText() {
    std::string text = "https://" + filler();
    if (choice()) text.insert(8, filler() + ":" + secret() + "@");
    text += "/" + filler() + "?" + formFields(false, 0);
    if (choice()) text += "#" + formFields(false, 0);
    return text;
  }

 private:
  FuzzedDataProvider& in_;
  std::vector<std::string> secrets_;
};

void checkShown(const std::string& shown, const std::vector<std::string>& secrets, const std::string& input,
                const char* where) {
  for (const auto& secret : secrets) {
    // Looks for the whole value in its exact spelling; a fragment of a secret does not count.
    if (shown.find(secret) == std::string::npos) continue;
    // Printed before the check fails, since its message names neither the secret nor the place.
    std::fprintf(stderr, "%s shows %s\n--- input ---\n%s\n--- shown ---\n%s\n", where, secret.c_str(), input.c_str(),
                 shown.c_str());
    PK_FUZZ_CHECK(false, "a secret value survives in the log");
  }
}

BytesRef bytesOf(const std::string& text) { return std::make_shared<const Bytes>(text.begin(), text.end()); }

void rawBody(FuzzedDataProvider& in) {
  static const char* const kTypes[] = {"application/json", "text/plain", "application/x-www-form-urlencoded",
                                       "multipart/form-data; boundary=b", "multipart/mixed", "text/html",
                                       "application/xml", "application/octet-stream", "image/png"};
  // -1 stands for no media type at all.
  const int typeIndex = in.ConsumeIntegralInRange(-1, static_cast<int>(std::size(kTypes)) - 1);
  const std::optional<std::string> type = typeIndex < 0 ? std::nullopt : std::optional<std::string>(kTypes[typeIndex]);
  const std::string body = in.ConsumeRemainingBytesAsString();
  const auto bytes = bytesOf(body);
  Value json;
  const auto shown = PKFLogFormattedString(bytes, type, &json);
  const auto request = PKFLogStreamDataString(bytes, type);
  // Holds both ways: an empty body gives no text, and any other body gives some.
  PK_FUZZ_CHECK(body.empty() == !request.has_value(), "a request body with bytes shows nothing at all");
  // Relies on the order of kTypes: from index 5, "text/html", onwards stand the types that must
  // not be shown. A readable type has to be added before them.
  if (typeIndex >= 5) PK_FUZZ_CHECK(!shown, "a body of a type the redaction cannot read is shown");
  (void)PKFLogRedactText(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // One value in eight selects the raw bytes; the others steer the builder.
  if (in.ConsumeIntegralInRange(0, 7) == 0) {
    rawBody(in);
    return 0;
  }
  // One builder serves all rounds, so later output is also searched for the secrets of earlier
  // rounds.
  Builder build(in);
  const int rounds = in.ConsumeIntegralInRange(1, 3);
  for (int round = 0; round < rounds; ++round) {
    switch (build.pick(3)) {
      case 0: {
        const auto body = build.body();
        const auto bytes = bytesOf(body.bytes);
        // Used only in the failure report.
        const std::string input = body.bytes + "\n(type " + body.type.value_or("none") + ")";
        Value json;
        const auto response = PKFLogFormattedString(bytes, body.type, &json);
        const auto request = PKFLogStreamDataString(bytes, body.type);
        // A JSON body cut to length 0 is the case that may show nothing.
        PK_FUZZ_CHECK(request.has_value() || body.bytes.empty(), "a request body with bytes shows nothing at all");
        if (request) checkShown(*request, build.secrets(), input, "request body");
        if (response) checkShown(*response, build.secrets(), input, "response body");
        // The parsed value leaves the formatter apart from the text, so it is written out again to
        // be searched the same way.
        if (!json.isAbsent()) {
          if (auto written = json::write(json); written.ok()) {
            checkShown(*written, build.secrets(), input, "parsed JSON handed out");
          }
        }
        // Only the request text has to show the mark; the response formatter may return nothing.
        if (body.showsMark && request) {
          PK_FUZZ_CHECK(request->find(kMark) != std::string::npos, "a readable value under no secret name is cut");
        }
        break;
      }
      case 1: {
        const auto fields = build.headers();
        std::string input;
        for (const auto& [name, value] : fields) input += name + ": " + value + "\n";
        checkShown(PKFLogHeadersString(fields), build.secrets(), input, "headers");
        break;
      }
      default: {
        const std::string text = build.urlText();
        checkShown(PKFLogRedactText(text), build.secrets(), text, "URL text");
        // The text form is checked even when it does not parse; the two URL forms need a parsed
        // URL.
        if (const auto url = URL::parse(text)) {
          checkShown(PKFLogRedactedURLText(*url), build.secrets(), text, "URL");
          checkShown(PKFLogProcessURLText(*url), build.secrets(), text, "process log URL");
        }
        break;
      }
    }
  }
  return 0;
}
