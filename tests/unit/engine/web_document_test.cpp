/*
 * Checks three helpers of the web-mail pages against fixed text: page_heading, which builds the
 * one first-rank heading from an OptionState's title and page_header; label_words, which strips
 * arrows from button labels; and document_start, which opens each HTML document. The first runs on
 * one options() copy changed case by case; the other two take plain strings.
 */
#include <gtest/gtest.h>

#include "engine/options/option_state.h"
#include "engine/webmail/web_document.h"

TEST(WebDocument, EveryPageHasOneHeadingOfTheFirstRankAndKeepsTheInstallationsHeader)
{
    // An empty title falls back to "TAVRIN Web Mail". A header already holding an h1, in either
    // letter case, is returned unchanged and its title is not used. Any other header keeps its
    // text and gets an h1 of class vh put in front of it.
    const struct {
        const char* title;
        const char* header;
        const char* heading;
    } cases[] = {
        {"", "", "<h1>TAVRIN Web Mail</h1>"},
        // What the configuration's TITLE makes of the header.
        {"My Mail", "<h2><center>My Mail</center></h2>", "<h1>My Mail</h1>"},
        {"My Mail", "<H1 class=brand>Mail at <i>Example</i></H1>", "<H1 class=brand>Mail at <i>Example</i></H1>"},
        {"", "<img src=/logo.png alt=Example>", "<h1 class=vh>TAVRIN Web Mail</h1><img src=/logo.png alt=Example>"},
        {"My Mail", "<h2>Welcome</h2>", "<h1 class=vh>My Mail</h1><h2>Welcome</h2>"},
    };
    // One OptionState serves every case, and each pass sets only title and page_header, so the
    // other option fields keep the values options() gave them.
    OptionState o = options();
    for (const auto& c : cases) {
        o.title = c.title;
        o.page_header = c.header;
        EXPECT_EQ(page_heading(o), c.heading) << c.header;
    }
}

TEST(WebDocument, ALabelReadsWithoutItsArrows)
{
    // Arrows go wherever they stand, and the spaces around a middle arrow close to one ("Re-send
    // --> now" gives "Re-send now"). A label of arrows alone reads as nothing.
    const struct {
        const char* label;
        const char* words;
    } cases[] = {
        {"<== Folder", "Folder"}, {"Create ==>", "Create"}, {"Move to ==>", "Move to"},
        {"Delete", "Delete"},     {"Re-send --> now", "Re-send now"}, {"==>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(label_words(c.label), c.words) << c.label;
}

TEST(WebDocument, TheDocumentNamesItsCharacterSetBeforeAnythingElse)
{
    std::string start = document_start("utf-8", "T", "<meta http-equiv=\"pragma\" content=\"no-cache\">");
    const std::string first = "<!DOCTYPE html>\r\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\"";
    // rfind from position 0 can only match at the start, so this is a starts-with test: the
    // doctype, html tag and charset meta come first, before the viewport meta.
    EXPECT_EQ(start.rfind(first, 0), 0u) << start;
    EXPECT_LT(start.find("pragma"), start.find("<style>"));
    // The last 23 bytes are "<title>T</title></head>" (7 + 1 + 8 + 7), so the title is the final
    // thing in the head.
    EXPECT_EQ(start.substr(start.size() - 23), "<title>T</title></head>");
}
