// The read-only check's facts as one JSON document, for monitoring.
#include <cstdio>
#include <string>

#include "driver/check.h"
#include "driver/messages.h"

namespace morlaven::driver {

namespace {

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes as they are. DOS names are Text, shown as the table shows them.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Made unsigned first: where char is signed, bytes from 0x80 up would be negative and be taken
    // for control characters below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// An empty text stands for a fact that is unknown or does not apply; a bare null lets a reader
// tell that from a real value.
std::string JsonOrNull(const std::string& text) {
  return text.empty() ? "null" : Json(text);
}

std::string Number(int64_t value) { return std::to_string(value); }

}  // namespace

// Puts the document together as text in a fixed order. Each piece brings its own commas and
// brackets, so a member added at the end must move the comma as well.
std::string CheckJson(const CheckFacts& facts) {
  std::string out = "{\n  \"status\": " + Number(facts.status) + ",\n";
  out += "  \"configuration\": {\"name\": " + Json(Printable(facts.configPath));
  // Nothing after the configuration was looked at in this case, so the document closes here
  // instead of showing defaults as if they were findings. The status above holds the failure's
  // code.
  if (!facts.failureLine.empty()) {
    out += ", \"failure\": " + Json(facts.failureLine) + "}\n}\n";
    return out;
  }
  out += ", \"host\": " + Json(facts.configHost) +
         ", \"welcomeDir\": " + Json(Printable(facts.welcomeDir)) +
         ", \"dayFileDir\": " + Json(Printable(facts.dayFileDir)) +
         ", \"monthMode\": " + Number(facts.monthMode) + "},\n";
  const CheckFacts::Welcome& welcome = facts.welcome;
  out += "  \"welcomeFile\": {\"name\": " + Json(Printable(welcome.dosName)) +
         ", \"host\": " + Json(welcome.host) +
         ", \"state\": " + Json(welcome.state) +
         ", \"code\": " + Number(welcome.code) +
         ", \"ownerKept\": " + (welcome.ownerKept ? "true" : "false") +
         ", \"oldOwner\": " + JsonOrNull(welcome.oldOwner) +
         ", \"newOwner\": " + JsonOrNull(welcome.newOwner) + "},\n";
  out += std::string("  \"mode\": ") +
         (facts.monthMode == 0 ? "\"weekday\"" : "\"day of month\"") + ",\n";
  out += "  \"today\": " + Number(facts.today) + ",\n";
  out += "  \"nights\": [";
  for (std::size_t i = 0; i < facts.nights.size(); ++i) {
    const CheckFacts::Night& night = facts.nights[i];
    // The comma goes before each entry but the first, because JSON allows none after the last.
    out += i == 0 ? "\n" : ",\n";
    // The state is the bare word here, with the code as a member of its own, while the text table
    // joins the two.
    out += "    {\"night\": " + Number(night.night) +
           ", \"name\": " + Json(Printable(night.dosName)) +
           ", \"today\": " + (night.today ? "true" : "false") +
           ", \"size\": " + (night.size >= 0 ? Number(night.size) : "null") +
           ", \"state\": " + Json(std::string(NightStateText(night.state))) +
           ", \"code\": " + Number(night.code) +
           ", \"host\": " + Json(night.host) + "}";
  }
  out += "\n  ],\n";
  out += "  \"failing\": " + Number(facts.failing) + ",\n";
  out += "  \"freeDirectory\": " + JsonOrNull(facts.freeDir) + ",\n";
  // A negative number marks unknown space and becomes null, so that 0 can mean a full disk.
  out += "  \"freeBytes\": " +
         (facts.freeBytes >= 0 ? Number(facts.freeBytes) : "null") + ",\n";
  out += "  \"nextFailingNight\": " + JsonOrNull(facts.nextFailingDate) + ",\n";
  out += std::string("  \"checkedAsRoot\": ") +
         (facts.asRoot ? "true" : "false") + ",\n";
  out += "  \"nightUser\": " + JsonOrNull(facts.nightUser) + "\n}\n";
  return out;
}

}  // namespace morlaven::driver
