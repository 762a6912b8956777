// Answers of a real Dovecot (2.3, started by tools/fixtures/mail_servers on
// loopback, with three messages seeded: a multipart/mixed holding an
// alternative, a PDF and a message/rfc822, and two plain ones), captured
// byte for byte with a plain socket and kept as table rows: each is fed
// whole, a byte at a time and cut in two at every offset, and must read as
// the tree written beside it. The commands that drew them are the row
// names: CAPABILITY, LOGIN, LIST "" "*" (with mailboxes named Sent Items,
// Quote"d \ name and Entw&APw-rfe), LSUB, SELECT, EXAMINE, UID SEARCH ALL,
// UID SORT, FETCH of sizes, BODYSTRUCTURE, BODY[], BODY[1.2.MIME] with
// HEADER.FIELDS, BODY[TEXT]<0.4>, BINARY[2] with BINARY.SIZE[2] and
// ENVELOPE, MYRIGHTS, GETACL, LISTRIGHTS, STATUS, NAMESPACE, STORE, EXPUNGE,
// an unknown command, a missing mailbox, LOGOUT, a login answered with a
// referral, AUTHENTICATE PLAIN and IDLE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/imap_parser.h"
#include "imap_test_support.h"

namespace {

// Pairs one captured server answer with the transcript it must produce. It is filled by the brace
// initialisers in dovecot_rows, in the order name, input, expected.
struct Row {
    // Label printed only in the failure message of the test below and never passed to the parser.
    // Each row's name differs, so a failure points at one answer.
    const char* name;
    // The bytes exactly as the server sent them: CRLF line ends, and literals such as {96}
    // followed by exactly that many bytes. The final tagged status line is included. If a literal
    // count disagreed with the bytes after it, every later item would be read out of step, so
    // edits here must keep counts and contents in agreement.
    std::string input;
    // Transcript that imap_test::transcript must return for input. In these strings numbers carry
    // a leading #, so "* 3 EXISTS\r\n" becomes "* #3 EXISTS\n". Bracketed codes and section names
    // appear as S"raw" followed by a parsed form. Status text follows " | ", and an empty text
    // still keeps the separator, as in the continuation row "+ | \n". Lines end in \n, and literal
    // contents sit between quotes with their own CRLFs kept. Each transcript closes with "end".
    std::string expected;
};

// Returns the shared table by const reference, so the test walks the rows without building them
// again on each call.
const std::vector<Row>& dovecot_rows()
{
    static const std::vector<Row> rows = {
            {"greeting",
             "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN AU"
             "TH=LOGIN AUTH=CRAM-MD5] Dovecot (Debian) ready.\r\n",
             "* OK S\"[CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN"
             " AUTH=LOGIN AUTH=CRAM-MD5]\"[CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+"
             " STARTTLS AUTH=PLAIN AUTH=LOGIN AUTH=CRAM-MD5] | Dovecot (Debian) ready.\n"
             "end"},
            {"capability",
             "* CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN AUTH=L"
             "OGIN AUTH=CRAM-MD5\r\n"
             "a1 OK Pre-login capabilities listed, post-login capabilities have more.\r\n",
             "* CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN AUTH=L"
             "OGIN AUTH=CRAM-MD5\n"
             "a1 OK | Pre-login capabilities listed, post-login capabilities have more.\n"
             "end"},
            {"login",
             "* CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES"
             " THREAD=REFS THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN NAMESPACE U"
             "IDPLUS LIST-EXTENDED I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH "
             "LIST-STATUS BINARY MOVE SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW STATUS=SIZE SAVEDATE LITERAL+ NOTIFY "
             "ACL RIGHTS=texk\r\n"
             "a2 OK Logged in\r\n",
             "* CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES"
             " THREAD=REFS THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN NAMESPACE U"
             "IDPLUS LIST-EXTENDED I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH "
             "LIST-STATUS BINARY MOVE SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW STATUS=SIZE SAVEDATE LITERAL+ NOTIFY "
             "ACL RIGHTS=texk\n"
             "a2 OK | Logged in\n"
             "end"},
            {"list",
             "* LIST (\\HasNoChildren) \".\" Entw&APw-rfe\r\n"
             "* LIST (\\HasNoChildren) \".\" \"Sent Items\"\r\n"
             "* LIST (\\HasNoChildren) \".\" \"Quote\\\"d \\\\ name\"\r\n"
             "* LIST (\\HasNoChildren) \".\" INBOX\r\n"
             "a6 OK List completed (0.001 + 0.000 secs).\r\n",
             "* LIST (\\HasNoChildren) \".\" Entw&APw-rfe\n"
             "* LIST (\\HasNoChildren) \".\" \"Sent Items\"\n"
             "* LIST (\\HasNoChildren) \".\" \"Quote\"d \\ name\"\n"
             "* LIST (\\HasNoChildren) \".\" INBOX\n"
             "a6 OK | List completed (0.001 + 0.000 secs).\n"
             "end"},
            {"lsub",
             "* LSUB () \".\" \"Sent Items\"\r\n"
             "a8 OK Lsub completed (0.001 + 0.000 secs).\r\n",
             "* LSUB () \".\" \"Sent Items\"\n"
             "a8 OK | Lsub completed (0.001 + 0.000 secs).\n"
             "end"},
            {"select",
             "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
             "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags permitted.\r\n"
             "* 3 EXISTS\r\n"
             "* 3 RECENT\r\n"
             "* OK [UNSEEN 1] First unseen.\r\n"
             "* OK [UIDVALIDITY 1797146838] UIDs valid\r\n"
             "* OK [UIDNEXT 4] Predicted next UID\r\n"
             "a9 OK [READ-WRITE] Select completed (0.004 + 0.000 + 0.003 secs).\r\n",
             "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\n"
             "* OK S\"[PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)]\"[PERMANENTFLAGS (\\"
             "Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] | Flags permitted.\n"
             "* #3 EXISTS\n"
             "* #3 RECENT\n"
             "* OK S\"[UNSEEN 1]\"[UNSEEN #1] | First unseen.\n"
             "* OK S\"[UIDVALIDITY 1797146838]\"[UIDVALIDITY #1797146838] | UIDs valid\n"
             "* OK S\"[UIDNEXT 4]\"[UIDNEXT #4] | Predicted next UID\n"
             "a9 OK S\"[READ-WRITE]\"[READ-WRITE] | Select completed (0.004 + 0.000 + 0.003 secs).\n"
             "end"},
            {"select_examine",
             "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
             "* OK [PERMANENTFLAGS ()] Read-only mailbox.\r\n"
             "* 2 EXISTS\r\n"
             "* 0 RECENT\r\n"
             "* OK [UNSEEN 1] First unseen.\r\n"
             "* OK [UIDVALIDITY 1797146838] UIDs valid\r\n"
             "* OK [UIDNEXT 4] Predicted next UID\r\n"
             "b4 OK [READ-ONLY] Examine completed (0.008 + 0.000 + 0.007 secs).\r\n",
             "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\n"
             "* OK S\"[PERMANENTFLAGS ()]\"[PERMANENTFLAGS ()] | Read-only mailbox.\n"
             "* #2 EXISTS\n"
             "* #0 RECENT\n"
             "* OK S\"[UNSEEN 1]\"[UNSEEN #1] | First unseen.\n"
             "* OK S\"[UIDVALIDITY 1797146838]\"[UIDVALIDITY #1797146838] | UIDs valid\n"
             "* OK S\"[UIDNEXT 4]\"[UIDNEXT #4] | Predicted next UID\n"
             "b4 OK S\"[READ-ONLY]\"[READ-ONLY] | Examine completed (0.008 + 0.000 + 0.007 secs).\n"
             "end"},
            {"search",
             "* SEARCH 1 2 3\r\n"
             "a10 OK Search completed (0.001 + 0.000 secs).\r\n",
             "* SEARCH #1 #2 #3\n"
             "a10 OK | Search completed (0.001 + 0.000 secs).\n"
             "end"},
            {"search_none",
             "* SEARCH\r\n"
             "a26 OK Search completed (0.001 + 0.000 secs).\r\n",
             "* SEARCH\n"
             "a26 OK | Search completed (0.001 + 0.000 secs).\n"
             "end"},
            {"sort",
             "* SORT 1 2 3\r\n"
             "a11 OK Sort completed (0.001 + 0.000 secs).\r\n",
             "* SORT #1 #2 #3\n"
             "a11 OK | Sort completed (0.001 + 0.000 secs).\n"
             "end"},
            {"fetch_sizes",
             "* 1 FETCH (UID 1 RFC822.SIZE 737)\r\n"
             "* 2 FETCH (UID 2 RFC822.SIZE 96)\r\n"
             "* 3 FETCH (UID 3 RFC822.SIZE 89)\r\n"
             "a12 OK Fetch completed (0.001 + 0.000 secs).\r\n",
             "* #1 FETCH (UID #1 RFC822.SIZE #737)\n"
             "* #2 FETCH (UID #2 RFC822.SIZE #96)\n"
             "* #3 FETCH (UID #3 RFC822.SIZE #89)\n"
             "a12 OK | Fetch completed (0.001 + 0.000 secs).\n"
             "end"},
            {"fetch_structure",
             "* 1 FETCH (UID 1 BODYSTRUCTURE (((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 12 "
             "0 NIL NIL NIL NIL)(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 18 0 NIL NIL NIL NI"
             "L) \"alternative\" (\"boundary\" \"inner\") NIL NIL NIL)(\"application\" \"pdf\" (\"name\" \"doc."
             "pdf\") NIL NIL \"base64\" 12 NIL (\"attachment\" (\"filename\" \"doc.pdf\")) NIL NIL)(\"message\""
             " \"rfc822\" NIL NIL NIL \"7bit\" 59 (NIL \"inner message\" ((NIL NIL \"c\" \"test.example\")) ((N"
             "IL NIL \"c\" \"test.example\")) ((NIL NIL \"c\" \"test.example\")) NIL NIL NIL NIL NIL) (\"text\""
             " \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 11 0 NIL NIL NIL NIL) 3 NIL NIL NIL NIL) \""
             "mixed\" (\"boundary\" \"outer\") NIL NIL NIL))\r\n"
             "a13 OK Fetch completed (0.001 + 0.000 secs).\r\n",
             "* #1 FETCH (UID #1 BODYSTRUCTURE (((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" #"
             "12 #0 NIL NIL NIL NIL) (\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" #18 #0 NIL NIL"
             " NIL NIL) \"alternative\" (\"boundary\" \"inner\") NIL NIL NIL) (\"application\" \"pdf\" (\"name\""
             " \"doc.pdf\") NIL NIL \"base64\" #12 NIL (\"attachment\" (\"filename\" \"doc.pdf\")) NIL NIL) (\""
             "message\" \"rfc822\" NIL NIL NIL \"7bit\" #59 (NIL \"inner message\" ((NIL NIL \"c\" \"test.examp"
             "le\")) ((NIL NIL \"c\" \"test.example\")) ((NIL NIL \"c\" \"test.example\")) NIL NIL NIL NIL NIL)"
             " (\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" #11 #0 NIL NIL NIL NIL) #3 NIL N"
             "IL NIL NIL) \"mixed\" (\"boundary\" \"outer\") NIL NIL NIL))\n"
             "a13 OK | Fetch completed (0.001 + 0.000 secs).\n"
             "end"},
            {"fetch_body",
             "* 2 FETCH (UID 2 RFC822.SIZE 96 FLAGS (\\Recent) BODY[] {96}\r\n"
             "From: bob@test.example\r\n"
             "Subject: plain one\r\n"
             "Date: Tue, 8 Dec 2026 10:00:00 +0000\r\n"
             "\r\n"
             "Just text.\r\n"
             ")\r\n"
             "a14 OK Fetch completed (0.001 + 0.000 secs).\r\n",
             "* #2 FETCH (UID #2 RFC822.SIZE #96 FLAGS (\\Recent) S\"BODY[]\"[] {96}\"From: bob@test.example\r\n"
             "Subject: plain one\r\n"
             "Date: Tue, 8 Dec 2026 10:00:00 +0000\r\n"
             "\r\n"
             "Just text.\r\n"
             "\")\n"
             "a14 OK | Fetch completed (0.001 + 0.000 secs).\n"
             "end"},
            {"fetch_mime",
             "* 1 FETCH (BODY[1.2.MIME] {42}\r\n"
             "Content-Type: text/html; charset=utf-8\r\n"
             "\r\n"
             " BODY[HEADER.FIELDS (FROM SUBJECT)] {67}\r\n"
             "From: Ann Example <ann@test.example>\r\n"
             "Subject: multipart sample\r\n"
             "\r\n"
             ")\r\n"
             "a15 OK Fetch completed (0.001 + 0.000 secs).\r\n",
             "* #1 FETCH (S\"BODY[1.2.MIME]\"[1.2.MIME] {42}\"Content-Type: text/html; charset=utf-8\r\n"
             "\r\n"
             "\" S\"BODY[HEADER.FIELDS (FROM SUBJECT)]\"[HEADER.FIELDS (FROM SUBJECT)] {67}\"From: Ann Example "
             "<ann@test.example>\r\n"
             "Subject: multipart sample\r\n"
             "\r\n"
             "\")\n"
             "a15 OK | Fetch completed (0.001 + 0.000 secs).\n"
             "end"},
            {"fetch_partial",
             "* 3 FETCH (UID 3 BODY[TEXT]<0> {4}\r\n"
             "Thir)\r\n"
             "a16 OK Fetch completed (0.001 + 0.000 secs).\r\n",
             "* #3 FETCH (UID #3 S\"BODY[TEXT]<0>\"@0[TEXT] {4}\"Thir\")\n"
             "a16 OK | Fetch completed (0.001 + 0.000 secs).\n"
             "end"},
            {"fetch_binary",
             "* 1 FETCH (BINARY[2] ~{9}\r\n"
             "%PDF-1.4\n"
             " BINARY.SIZE[2] 9)\r\n"
             "a17 OK Fetch completed (0.001 + 0.000 secs).\r\n",
             "* #1 FETCH (S\"BINARY[2]\"[#2] ~{9}\"%PDF-1.4\n"
             "\" S\"BINARY.SIZE[2]\"[#2] #9)\n"
             "a17 OK | Fetch completed (0.001 + 0.000 secs).\n"
             "end"},
            {"fetch_envelope",
             "* 1 FETCH (ENVELOPE (\"Mon, 7 Dec 2026 10:00:00 +0000\" \"multipart sample\" ((\"Ann Example\" NI"
             "L \"ann\" \"test.example\")) ((\"Ann Example\" NIL \"ann\" \"test.example\")) ((\"Ann Example\" N"
             "IL \"ann\" \"test.example\")) (({17}\r\n"
             "Bob \"the\" Builder NIL \"bob\" \"test.example\")) NIL NIL NIL \"<m1@test.example>\"))\r\n"
             "a18 OK Fetch completed (0.001 + 0.000 secs).\r\n",
             "* #1 FETCH (ENVELOPE (\"Mon, 7 Dec 2026 10:00:00 +0000\" \"multipart sample\" ((\"Ann Example\" N"
             "IL \"ann\" \"test.example\")) ((\"Ann Example\" NIL \"ann\" \"test.example\")) ((\"Ann Example\" "
             "NIL \"ann\" \"test.example\")) (({17}\"Bob \"the\" Builder\" NIL \"bob\" \"test.example\")) NIL N"
             "IL NIL \"<m1@test.example>\"))\n"
             "a18 OK | Fetch completed (0.001 + 0.000 secs).\n"
             "end"},
            {"myrights",
             "* MYRIGHTS INBOX lrwstipekxacd\r\n"
             "a19 OK Myrights completed (0.001 + 0.000 secs).\r\n",
             "* MYRIGHTS INBOX lrwstipekxacd\n"
             "a19 OK | Myrights completed (0.001 + 0.000 secs).\n"
             "end"},
            {"getacl_two",
             "* ACL INBOX v lr u lrwstipekxacd\r\n"
             "b3 OK Getacl completed (0.001 + 0.000 secs).\r\n",
             "* ACL INBOX v lr u lrwstipekxacd\n"
             "b3 OK | Getacl completed (0.001 + 0.000 secs).\n"
             "end"},
            {"listrights",
             "* LISTRIGHTS INBOX v \"\" l r w s t p i e k x a c d\r\n"
             "a21 OK Listrights completed (0.001 + 0.000 secs).\r\n",
             "* LISTRIGHTS INBOX v \"\" l r w s t p i e k x a c d\n"
             "a21 OK | Listrights completed (0.001 + 0.000 secs).\n"
             "end"},
            {"status",
             "* STATUS INBOX (MESSAGES 3 UIDNEXT 4 UNSEEN 3)\r\n"
             "a22 OK [CLIENTBUG] Status on selected mailbox completed (0.001 + 0.000 secs).\r\n",
             "* STATUS INBOX (MESSAGES #3 UIDNEXT #4 UNSEEN #3)\n"
             "a22 OK S\"[CLIENTBUG]\"[CLIENTBUG] | Status on selected mailbox completed (0.001 + 0.000 secs).\n"
             "end"},
            {"namespace",
             "* NAMESPACE ((\"\" \".\")) ((\"shared.\" \".\")) NIL\r\n"
             "a23 OK Namespace completed (0.001 + 0.000 secs).\r\n",
             "* NAMESPACE ((\"\" \".\")) ((\"shared.\" \".\")) NIL\n"
             "a23 OK | Namespace completed (0.001 + 0.000 secs).\n"
             "end"},
            {"store",
             "* 3 FETCH (FLAGS (\\Deleted \\Recent))\r\n"
             "a24 OK Store completed (0.005 + 0.000 + 0.004 secs).\r\n",
             "* #3 FETCH (FLAGS (\\Deleted \\Recent))\n"
             "a24 OK | Store completed (0.005 + 0.000 + 0.004 secs).\n"
             "end"},
            {"expunge",
             "* 3 EXPUNGE\r\n"
             "* 2 RECENT\r\n"
             "a25 OK Expunge completed (0.001 + 0.000 secs).\r\n",
             "* #3 EXPUNGE\n"
             "* #2 RECENT\n"
             "a25 OK | Expunge completed (0.001 + 0.000 secs).\n"
             "end"},
            {"bad",
             "a27 BAD Error in IMAP command FOO: Unknown command (0.001 + 0.000 secs).\r\n",
             "a27 BAD | Error in IMAP command FOO: Unknown command (0.001 + 0.000 secs).\n"
             "end"},
            {"no",
             "* OK [CLOSED] Previous mailbox closed.\r\n"
             "a28 NO Mailbox doesn't exist: nosuchbox (0.001 + 0.000 secs).\r\n",
             "* OK S\"[CLOSED]\"[CLOSED] | Previous mailbox closed.\n"
             "a28 NO | Mailbox doesn't exist: nosuchbox (0.001 + 0.000 secs).\n"
             "end"},
            {"logout",
             "* BYE Logging out\r\n"
             "a29 OK Logout completed (0.001 + 0.000 secs).\r\n",
             "* BYE | Logging out\n"
             "a29 OK | Logout completed (0.001 + 0.000 secs).\n"
             "end"},
            {"referral",
             "a1 NO [REFERRAL imap://r;AUTH=PLAIN@127.0.0.1:47330/] Try this server instead.\r\n",
             "a1 NO S\"[REFERRAL imap://r;AUTH=PLAIN@127.0.0.1:47330/]\"[REFERRAL imap://r;AUTH=PLAIN@127.0.0.1"
             ":47330/] | Try this server instead.\n"
             "end"},
            {"continuation",
             "+ \r\n",
             "+ | \n"
             "end"},
            {"idle",
             "+ idling\r\n",
             "+ | idling\n"
             "end"},
            {"idle_done",
             "b6 OK Idle completed (0.002 + 0.001 + 0.001 secs).\r\n",
             "b6 OK | Idle completed (0.002 + 0.001 + 0.001 secs).\n"
             "end"},
    };
    // Hands out the same static vector on every call; callers must not expect a fresh copy.
    return rows;
}

// Checks that the parser's output does not depend on how the bytes of a response are split across
// feeds. Each row is run through every cut list that imap_test::every_split produces for its input
// length, and each result must equal the row's expected transcript. ASSERT_EQ returns from the
// test at the first mismatch, so later rows and cuts are not run once one fails. That keeps a
// single broken row from flooding the log with one failure per cut position.
TEST(ImapParserDovecot, EveryAnswerReadsTheSameHoweverItIsCut)
{
    // Each cuts vector holds the offsets at which the input is divided, so cuts.size() + 1 pieces
    // reach the parser. The failure message names the row and the piece count. When there is
    // exactly one cut it also gives that offset; for example, a failure at offset 5 of "+
    // idling\r\n" reports "idle, fed in 2 pieces, cut at 5". That offset is enough to replay the
    // failing split by hand.
    for (const Row& row : dovecot_rows())
        for (const std::vector<size_t>& cuts : imap_test::every_split(row.input.size()))
            ASSERT_EQ(imap_test::transcript(row.input, cuts), row.expected)
                << row.name << ", fed in " << cuts.size() + 1 << " pieces"
                << (cuts.size() == 1 ? ", cut at " + std::to_string(cuts[0]) : "");
}

}  // namespace
