/*
 * Keeps a fixed table of label keys with their default texts, and a parallel array of current
 * texts that is filled with the defaults on its first use. label finds a key by exact,
 * case-sensitive match and returns its current text. read_label takes a configuration line, picks
 * the longest key the line begins with (ignoring case), and stores the rest of the line after its
 * first word as that label's text. reset_labels copies every default back in. All three work on
 * the one static array that values returns.
 */
#include "engine/core/labels.h"

#include <cstdio>
#include <cstring>

#include "base/nocase.h"
#include "base/text_utils.h"

namespace {

// One row per label: the key that label and read_label match, and the text it has until a
// configuration line replaces it.
struct LabelRow {
    const char* key;
    const char* default_text;
};

const LabelRow label_rows[] = {
    {"STRING_Size", "Size"},
    {"STRING_Folder", "<== Folder"},
    {"STRING_Moveto", "Move to ==>"},
    {"STRING_Delete", "Delete"},
    {"STRING_UnDelete", "Undelete"},
    {"STRING_Forward", "Forward..."},
    {"STRING_Reply", "Reply..."},
    {"STRING_Newsgroup", "Newsgroup?"},
    {"STRING_Trace", "Trace?"},
    {"STRING_Send", "Send"},
    {"STRING_View", "View..."},
    {"STRING_Create", "Create ==>"},
    {"STRING_Compose", "Compose..."},
    {"STRING_Purge", "Purge"},
    {"STRING_Logout", "Logout"},
    {"STRING_Date", "Date"},
    {"STRING_From", "From"},
    {"STRING_Replyto", "Reply-To"},
    {"STRING_Bcc", "Bcc"},
    {"STRING_Cc", "Cc"},
    {"STRING_To", "To"},
    {"STRING_Importance", "Importance"},
    {"STRING_Sensitivity", "Sensitivity"},
    {"STRING_Organization", "Organization"},
    {"STRING_ReceiptTo", "Disposition-Notification-To"},
    {"STRING_Subject", "Subject"},
    {"STRING_Wrote", "Wrote:"},
    {"STRING_Thereare", "There are"},
    {"STRING_Messageswaiting", "messages waiting"},
    {"STRING_Deletemessage", "Deleted message #"},
    {"STRING_UnDeletemessage", "Undeleted message #"},
    {"STRING_Inlineattachment", "Inline attachment?"},
    {"Message-Id", "Message-Id"},
    {"Mime-Version", "Mime-Version"},
    {"Content-Type", "Content-Type"},
};

// Used as the end bound of every loop here, and as the "no match" marker in read_label.
constexpr size_t label_count = sizeof label_rows / sizeof label_rows[0];
constexpr size_t fixed_labels = 3;  // the last three rows cannot be replaced

// Gives the current texts in the same order as label_rows, so an index found in the table is also
// the index of the text.
string* values()
{
    static string texts[label_count];
    static bool ready = false;
    // The array is filled with the defaults only on the first call, so a text set later by
    // read_label is not overwritten by a later lookup.
    if (!ready) {
        ready = true;
        for (size_t i = 0; i < label_count; ++i) texts[i] = label_rows[i].default_text;
    }
    return texts;
}

}  // namespace

// A linear scan with exact strcmp. Case matters here, unlike in read_label: label("string_size")
// returns the empty text, not "Size".
const string& label(const char* key)
{
    // Static, so the reference returned for an unknown key stays valid after the call.
    static const string none;
    for (size_t i = 0; i < label_count; ++i)
        if (std::strcmp(label_rows[i].key, key) == 0) return values()[i];
    return none;
}

void read_label(const char* line)
{
    if (!line) return;
    size_t best = label_count, best_length = 0;
    // The bound i + fixed_labels < label_count stops the search before the last rows. label still
    // finds those rows.
    for (size_t i = 0; i + fixed_labels < label_count; ++i) {
        size_t n = std::strlen(label_rows[i].key);
        // Each key is a prefix test of its own length, and the longest match wins. For
        // "STRING_UnDeletemessage Restored #", both "STRING_UnDelete" (15 chars) and
        // "STRING_UnDeletemessage" (22 chars) match, so the longer one is chosen.
        if (n > best_length && nocase_compare_n(line, label_rows[i].key, n) == 0) {
            best = i;
            best_length = n;
        }
    }
    // A line that begins with no replaceable key changes nothing.
    if (best == label_count) return;
    char text[256] = "";
    // %*s skips the whole first word, whatever its length, even when it runs past the key. The
    // rest, after blanks, is read up to CR or LF, at most 255 chars. "STRING_Send   Submit\r\n"
    // gives "Submit". With nothing after the word, text stays empty and the label becomes empty.
    std::sscanf(line, "%*s %255[^\r\n]", text);
    values()[best] = text;
}

void reset_labels()
{
    // Goes through values(), so the defaults are loaded first if no lookup has happened yet.
    for (size_t i = 0; i < label_count; ++i) values()[i] = label_rows[i].default_text;
}
