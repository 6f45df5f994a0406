// The PC font read from the console fonts: a missing font names itself and
// the package that brings it.
#include "picture/console_font.h"

#include <gtest/gtest.h>

#include <string>

#include "picture/snapshot_text.h"
#include "tests/support/temp_dir.h"

namespace morlaven::picture {
namespace {

TEST(PictureFont, AMissingFontNamesItsPackage) {
  test::TempDir dir("picture-font");
  try {
    LoadPcGlyphs(dir.path());
    FAIL() << "no font, yet glyphs";
  } catch (const PictureError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot read the font " +
                  dir.Path("FullGreek-VGA16.psf.gz").string() +
                  ": No such file or directory (the font comes with the "
                  "package console-setup-linux: apt-get install "
                  "console-setup-linux)");
  }
}

}  // namespace
}  // namespace morlaven::picture
