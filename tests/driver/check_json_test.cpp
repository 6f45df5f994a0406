// The check's facts as one JSON document: every member from facts set by
// hand, read back by a JSON reader; DOS names in code page 437 as UTF-8,
// host bytes that are not UTF-8 and control bytes shown, what is not known
// as null; and the short document of a configuration that fails.

#include <gtest/gtest.h>

#include <string>

#include "driver/check.h"
#include "tests/support/json.h"

namespace morlaven::driver {
namespace {

using test::Json;

// Fills one CheckFacts by hand, has CheckJson write it, and reads the text back through
// test::ParseJson, so the checks look at members and not at the layout. Facts() returns a fresh
// set on each call, which lets the second test empty single members and see them turn null, while
// the third starts from a default CheckFacts. The expected values in the first test repeat the
// literals set here, so a change on one side has to be made on the other.
CheckFacts Facts() {
  CheckFacts facts;
  facts.status = 1;
  facts.configPath = "C:\\BBS\\MORLAVEN.CFG";
  facts.configHost = "/srv/bbs/morlaven.cfg";
  facts.welcomeDir = "C:\\BBS";
  facts.dayFileDir = "C:\\BBS\\D\x82";  // é
  facts.monthMode = 0;
  facts.welcome.dosName = "C:\\BBS\\MORLAVEN";
  facts.welcome.host = "/srv/bbs/MORLAVEN";
  facts.welcome.ownerKept = false;
  facts.welcome.oldOwner = "bbs";
  facts.today = 2;
  CheckFacts::Night missing;
  // The size is left at its default, which has to come out as null; the next entry sets size 0,
  // which has to come out as the number 0.
  missing.night = 1;
  missing.dosName = "C:\\BBS\\D\x82\\SUNG";
  missing.state = NightState::kMissing;
  missing.code = 2;
  missing.host = "/srv/bbs/d\xC3\xA9/";
  CheckFacts::Night empty;
  empty.night = 2;
  empty.today = true;
  // The escape \x01 ends before G because G is no hex digit; with an A there, \x01A would be read
  // as the single byte 1A.
  empty.dosName = "C:\\BBS\\D\x82\\M\x01G";
  empty.size = 0;
  empty.state = NightState::kEmpty;
  empty.host = "/srv/bbs/d\xC3\xA9/m\x01g \"\xFF\"";
  facts.nights = {missing, empty};
  // Set by hand and expected back as 1, although neither of the two nights is ready: the document
  // passes this number on and does not count the nights again.
  facts.failing = 1;

  ScreenEntry art;
  art.dosName = "C:\\BBS\\D\x82\\TUEG";
  art.read = ScreenEntry::Read::kRead;
  art.facts.kind = picture::ScreenKind::kAnsiArt;
  art.facts.rows = 24;
  art.facts.columns = 80;
  picture::SauceRecord sauce;
  sauce.title = "Midweek";
  // Bit 0 of the SAUCE flags is what iceColours is read from. The author stays unset, so that one
  // record shows a text, a flag and a null.
  sauce.flags = 1;
  art.facts.sauce = sauce;
  art.facts.warnings = {{"wide", "wider than 80"}, {"x", "say \"x\""}};
  ScreenEntry garbage;
  garbage.dosName = "C:\\BBS\\D\x82\\WEDG";
  garbage.read = ScreenEntry::Read::kRead;
  garbage.facts.kind = picture::ScreenKind::kGarbage;
  garbage.facts.garbage = "NUL bytes";
  // The read member is not set here: its default alone has to give the kind "not-read".
  ScreenEntry unread;
  unread.dosName = "C:\\BBS\\D\x82\\THUG";
  // What was gathered of a file that was not read is not said.
  unread.facts.rows = 9;
  unread.facts.sauce = sauce;
  facts.screens = {art, garbage, unread};

  facts.freeDir = "/srv/bbs";
  facts.freeBytes = 4096;
  facts.nextFailingDate = "2027-01-10";
  facts.asRoot = true;
  facts.wholeFileSystem = true;
  facts.tempAs = "used with the rights of user bbs, who can write /srv/bbs";
  facts.nightUser = "bbs";
  return facts;
}

TEST(CheckJson, EveryFactAsTheDocumentSaysIt) {
  const std::string text = CheckJson(Facts());
  ASSERT_EQ(text.back(), '\n');
  const Json document = test::ParseJson(text);
  EXPECT_EQ(document["status"].number, 1);
  const Json& configuration = document["configuration"];
  EXPECT_EQ(configuration["name"].string, "C:\\BBS\\MORLAVEN.CFG");
  EXPECT_EQ(configuration["host"].string, "/srv/bbs/morlaven.cfg");
  // The fact holds the single byte 82 and the literal here the UTF-8 pair C3 A9, so this source
  // must stay saved as UTF-8.
  EXPECT_EQ(configuration["dayFileDir"].string, "C:\\BBS\\Dé");
  EXPECT_EQ(configuration["monthMode"].number, 0);
  EXPECT_EQ(document["mode"].string, "weekday");

  const Json& welcome = document["welcomeFile"];
  // Facts() sets neither the state nor the code of the welcome file, so these two lines also hold
  // the defaults of CheckFacts: ready, with code 0.
  EXPECT_EQ(welcome["state"].string, "ready");
  EXPECT_EQ(welcome["code"].number, 0);
  EXPECT_FALSE(welcome["ownerKept"].boolean);
  EXPECT_EQ(welcome["oldOwner"].string, "bbs");
  EXPECT_TRUE(welcome["newOwner"].IsNull());

  EXPECT_EQ(document["today"].number, 2);
  const Json& nights = document["nights"];
  // An ASSERT, not an EXPECT: the lines below index the array, so a shorter one has to end the
  // test here.
  ASSERT_EQ(nights.array.size(), 2u);
  EXPECT_EQ(nights[0]["name"].string, "C:\\BBS\\Dé\\SUNG");
  EXPECT_TRUE(nights[0]["size"].IsNull());
  EXPECT_EQ(nights[0]["state"].string, "missing");
  EXPECT_EQ(nights[0]["code"].number, 2);
  EXPECT_FALSE(nights[0]["today"].boolean);
  EXPECT_EQ(nights[0]["host"].string, "/srv/bbs/dé/");
  // A control byte shown as the lines show it, in a DOS name and a host
  // path; a host byte that is not UTF-8 shown too; a quote escaped.
  EXPECT_EQ(nights[1]["name"].string, "C:\\BBS\\Dé\\M<01>G");
  EXPECT_EQ(nights[1]["size"].number, 0);
  EXPECT_TRUE(nights[1]["today"].boolean);
  EXPECT_EQ(nights[1]["host"].string, "/srv/bbs/dé/m<01>g \"<FF>\"");
  EXPECT_EQ(document["failing"].number, 1);

  const Json& screens = document["screens"];
  ASSERT_EQ(screens.array.size(), 3u);
  EXPECT_EQ(screens[0]["kind"].string, "ansi-art");
  EXPECT_TRUE(screens[0]["garbage"].IsNull());
  EXPECT_EQ(screens[0]["rows"].number, 24);
  EXPECT_EQ(screens[0]["columns"].number, 80);
  EXPECT_EQ(screens[0]["sauce"]["title"].string, "Midweek");
  EXPECT_TRUE(screens[0]["sauce"]["author"].IsNull());
  EXPECT_TRUE(screens[0]["sauce"]["iceColours"].boolean);
  ASSERT_EQ(screens[0]["warnings"].array.size(), 2u);
  EXPECT_EQ(screens[0]["warnings"][1]["id"].string, "x");
  EXPECT_EQ(screens[0]["warnings"][1]["text"].string, "say \"x\"");
  EXPECT_EQ(screens[1]["kind"].string, "garbage");
  EXPECT_EQ(screens[1]["garbage"].string, "NUL bytes");
  EXPECT_TRUE(screens[1]["sauce"].IsNull());
  EXPECT_EQ(screens[2]["kind"].string, "not-read");
  EXPECT_TRUE(screens[2]["rows"].IsNull());
  EXPECT_TRUE(screens[2]["columns"].IsNull());
  EXPECT_TRUE(screens[2]["sauce"].IsNull());
  // The warnings of a file not read are an empty array and not null, unlike its rows, columns and
  // sauce, so a reader can loop over them without a test.
  EXPECT_TRUE(screens[2]["warnings"].array.empty());

  EXPECT_EQ(document["freeDirectory"].string, "/srv/bbs");
  EXPECT_EQ(document["freeBytes"].number, 4096);
  EXPECT_EQ(document["nextFailingNight"].string, "2027-01-10");
  EXPECT_FALSE(document["ownPidNamespace"].boolean);
  EXPECT_TRUE(document["checkedAsRoot"].boolean);
  EXPECT_TRUE(document["wholeFileSystem"].boolean);
  EXPECT_EQ(document["newFileRights"].string,
            "used with the rights of user bbs, who can write /srv/bbs");
  EXPECT_EQ(document["nightUser"].string, "bbs");
}

TEST(CheckJson, WhatIsNotKnownIsNull) {
  CheckFacts facts = Facts();
  facts.monthMode = 1;
  facts.freeDir.clear();
  // Minus 1 marks the free space as not known; a full disk's 0 would be a real value. The texts
  // around it are marked as not known by being empty.
  facts.freeBytes = -1;
  facts.nextFailingDate.clear();
  facts.tempAs.clear();
  facts.nightUser.clear();
  facts.nights.clear();
  facts.screens.clear();
  const Json document = test::ParseJson(CheckJson(facts));
  EXPECT_EQ(document["mode"].string, "day of month");
  // Lists with nothing in them stay arrays, while the single members in the loop below become
  // null.
  EXPECT_TRUE(document["nights"].array.empty());
  EXPECT_TRUE(document["screens"].array.empty());
  for (const char* member : {"freeDirectory", "freeBytes", "nextFailingNight",
                             "newFileRights", "nightUser"}) {
    EXPECT_TRUE(document[member].IsNull()) << member;
  }
}

TEST(CheckJson, AConfigurationThatFailsSaysOnlyThat) {
  CheckFacts facts;
  facts.status = 53;
  facts.configPath = "C:\\NONE.CFG";
  // The last bytes are ESC [2J, which clears a terminal. The document has to show the ESC as <1B>,
  // so that printing the text cannot set it off.
  facts.failureLine = "morlaven: C:\\NONE.CFG (/none.cfg): no such file\x1b[2J";
  const Json document = test::ParseJson(CheckJson(facts));
  // Counting the members is what shows that nothing else was written: status and configuration
  // here, and only name and failure inside the latter.
  EXPECT_EQ(document.object.size(), 2u);
  EXPECT_EQ(document["status"].number, 53);
  const Json& configuration = document["configuration"];
  EXPECT_EQ(configuration.object.size(), 2u);
  EXPECT_EQ(configuration["name"].string, "C:\\NONE.CFG");
  EXPECT_EQ(configuration["failure"].string,
            "morlaven: C:\\NONE.CFG (/none.cfg): no such file<1B>[2J");
}

}  // namespace
}  // namespace morlaven::driver
