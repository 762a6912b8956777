/*
 * Decides whether a read receipt goes out for a message, to whom and from whom. receipt_facts
 * copies the message's Disposition-Notification-To, Return-Path and report flag, and
 * plan_read_receipt works through them in order: whether a receipt was asked for, whether the
 * message is a report, the one target address, then an address of our own to send from. Every
 * refusal after the first check leaves asked set and fills in a reason.
 */
#include "engine/receive/read_receipt.h"

#include <vector>

#include "base/nocase.h"
#include "base/text_utils.h"
#include "retrieve/parsed_message.h"
#include "send/smtp_client.h"

namespace {

// The local part exactly, the domain without regard to case.
bool same_address(const std::string& a, const std::string& b)
{
    size_t at_a = a.rfind('@'), at_b = b.rfind('@');
    if (at_a == std::string::npos || at_b == std::string::npos) return a == b;
    // The case-blind comparison starts at the '@' itself, so it covers only the domains.
    return at_a == at_b && a.compare(0, at_a, b, 0, at_b) == 0 &&
           nocase_compare(a.c_str() + at_a, b.c_str() + at_b) == 0;
}

// The distinct addresses of an address list; an entry without one (a piece
// of a display name cut at its comma) is passed over.
std::vector<std::string> distinct_addresses(const string& list)
{
    std::vector<std::string> found;
    for (const std::string& entry : rcpt_entries(list.c_str())) {
        std::string address = reduce_address(entry.c_str());
        if (!is_valid_address(address.c_str())) continue;
        bool seen = false;
        for (const std::string& f : found) seen = seen || same_address(f, address);
        if (!seen) found.push_back(address);
    }
    return found;
}

// The plan is taken by value, so asked stays true in what is returned.
ReceiptPlan not_sent(ReceiptPlan plan, std::string reason)
{
    plan.reason = std::move(reason);
    return plan;
}

// The one address the message asks for, or why there is none.
bool asked_address(const ReceiptFacts& facts, std::string& address, std::string& reason)
{
    std::vector<std::string> asked = distinct_addresses(facts.notify);
    if (asked.empty()) {
        reason = "Disposition-Notification-To holds no address";
        return false;
    }
    if (asked.size() > 1) {
        reason = "Disposition-Notification-To names " + std::to_string(asked.size()) + " addresses";
        return false;
    }
    address = asked[0];
    return true;
}

// The Return-Path's address, or why there is none.
bool return_address(const ReceiptFacts& facts, std::string& address, std::string& reason)
{
    if (facts.return_path.empty()) {
        reason = "the message has no Return-Path";
        return false;
    }
    address = reduce_address(facts.return_path.c_str());
    if (!is_valid_address(address.c_str())) {
        reason = "the message's Return-Path holds no address";
        return false;
    }
    return true;
}

}  // namespace

ReceiptFacts receipt_facts(const ParsedMessage& message)
{
    ReceiptFacts facts;
    facts.notify = message.notify_to;
    facts.return_path = message.return_path;
    facts.is_report = message.is_report;
    return facts;
}

ReceiptPlan plan_read_receipt(int request, const ReceiptFacts& facts, const string& own_from, const string& user)
{
    ReceiptPlan plan;
    bool asks = !facts.notify.empty();
    // With 2 a receipt is always asked for, with 1 only when the header is present, and with 0
    // never.
    plan.asked = request == 2 || (request == 1 && asks);
    if (!plan.asked) return plan;
    if (facts.is_report) return not_sent(plan, "the message is itself a report (multipart/report or a receipt)");
    std::string to, reason;
    if (asks) {
        if (!asked_address(facts, to, reason)) return not_sent(plan, reason);
        std::string returns;
        // Only with 1 must the asked address equal the Return-Path; with 2 the asked address is
        // used as it is.
        if (request == 1 && !return_address(facts, returns, reason)) return not_sent(plan, reason);
        if (request == 1 && !same_address(to, returns))
            return not_sent(plan, "Disposition-Notification-To <" + to + "> is not the Return-Path <" + returns + ">");
    } else if (!return_address(facts, to, reason)) {
        return not_sent(plan, reason);
    }
    std::string from = reduce_address(own_from.c_str());
    // When the "-from:" value reduces to no valid address, the login's user name is tried.
    if (!is_valid_address(from.c_str())) from = reduce_address(user.c_str());
    if (!is_valid_address(from.c_str()))
        return not_sent(plan, "no address of our own to send it from (-from: not given, and the user name is not an "
                              "address)");
    plan.send = true;
    plan.to = to.c_str();
    plan.from = from.c_str();
    return plan;
}
