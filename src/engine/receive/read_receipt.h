// Whether a read receipt goes out for the message just read, to whom and
// from whom (RFC 8098 2.1):
// - a report never gets one: a message of type multipart/report (whatever
//   its report-type) or one that carries a message/disposition-notification
//   part; two programs answering receipts would otherwise answer each other;
// - "-mdn" answers a message that asks (Disposition-Notification-To) only
//   when the one address it asks for is its Return-Path (the address
//   compared, local part exactly, domain without regard to case);
// - "-receipt" answers every message, to the one address it asks for, else
//   to its Return-Path: the user asked for receipts, so one that differs
//   from Return-Path is taken as confirmed, but never the From or Reply-To
//   a stranger writes;
// - a receipt goes to one address, never to several: a request that names
//   more is not answered;
// - it comes from the user's own address: "-from:", else the login's user
//   name when that is an address; otherwise none is sent.
// When a receipt was asked for and none is sent, the plan says why.
#pragma once

#include <string>

#include "base/text_string.h"

class ParsedMessage;

// What the message says about receipts.
struct ReceiptFacts {
    string notify;       // Disposition-Notification-To, as read
    string return_path;  // the first Return-Path
    bool is_report = false;
};

ReceiptFacts receipt_facts(const ParsedMessage& message);

struct ReceiptPlan {
    bool asked = false;  // by the message (with "-mdn") or by "-receipt"
    bool send = false;
    string to, from;     // bare addresses, when sent
    std::string reason;  // why not, when asked and not sent
};

// request: the "-mdn" (1) or "-receipt" (2) setting, 0 for none. own_from:
// the "-from:" address of the run; user: the login's user name.
ReceiptPlan plan_read_receipt(int request, const ReceiptFacts& facts, const string& own_from, const string& user);
