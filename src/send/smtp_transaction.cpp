// SMTP's transactions, one loop for every send: RSET between transactions,
// MAIL, the RCPTs, DATA and the message, each command a step of the table
// below, all through one command pipeline. Without PIPELINING its window
// is 1 (each command waits for the reply before it); with it, up to
// CommandPipeline::max_window commands go in one write and their replies
// are read after, in order, each echoed after its command.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/command_pipeline.h"
#include "send/smtp_client.h"

namespace {

bool positive(int r) { return r > 0; }

// A 452 or 552 to a RCPT puts its recipient off to the next transaction.
bool puts_off(const char* reply) { return std::strncmp(reply, "452", 3) == 0 || std::strncmp(reply, "552", 3) == 0; }

// Transactions that place no recipient would repeat for ever: the limit on
// them ends such a send.
constexpr int max_empty_transactions = 1;

}  // namespace

// One transaction's commands and what their replies came to. Recipients
// are offered from next on, up to the limit: of offers, or (a message's own
// recipients, one by one) of recipients taken. Those a 452 or 552 put off
// are moved behind the ones this transaction dealt with, so that next
// points at them afterwards.
class SmtpClient::TransactionRun {
public:
    TransactionRun(SmtpClient& smtp, CommandPipeline& pipeline, std::vector<Recipient>& recipients, size_t& next,
                   bool lists)
        : smtp_(smtp), pipeline_(pipeline), recipients_(recipients), next_(next), offered_(next)
    {
        pipelined_ = pipeline.window() > 1;
        // One by one, a message's limit counts the recipients taken; a
        // pipelined envelope's (and a list's) counts the offers, which are
        // all the transaction may place.
        count_taken_ = !lists && !pipelined_;
        per_transaction_ = smtp.limit > 0 ? static_cast<size_t>(smtp.limit) : SIZE_MAX;
    }

    // RSET: its reply's result, or the failed write's.
    int rset(int& result)
    {
        submit(Step::rset);
        int r = pipeline_.run();
        result = rset_;
        return r;
    }

    // MAIL, the RCPTs and, when with_data, DATA. The reply buffer is left
    // holding the reply the outcome is read from.
    void envelope(bool with_data);

    int mail = 1;      // MAIL's result
    int last = 1;      // the last RCPT's result
    int accepted = 0;  // recipients placed
    bool refused = false;
    int data = 1;      // DATA's result, when it was sent
    int failure = 1;   // a write that failed: the send ends with it

private:
    enum class Step { rset, mail, rcpt, data };
    // Each step: its command, and what its reply does to the transaction.
    struct StepRow {
        Step step;
        std::string (TransactionRun::*command)(size_t index) const;
        void (TransactionRun::*answer)(size_t index, const CommandTurn& turn, int result);
    };
    static const StepRow steps[];

    std::string rset_command(size_t) const { return "RSET"; }
    std::string mail_command(size_t) const { return smtp_.mail_command(); }
    std::string rcpt_command(size_t index) const { return smtp_.rcpt_command(recipients_[index]); }
    std::string data_command(size_t) const { return "DATA"; }
    void rset_answer(size_t, const CommandTurn&, int result) { rset_ = result; }
    void mail_answer(size_t, const CommandTurn&, int result);
    void rcpt_answer(size_t index, const CommandTurn& turn, int result);
    void data_answer(size_t, const CommandTurn&, int result);

    void submit(Step step, size_t index = 0);
    // Offers what the limit allows; once nothing more may be offered, DATA
    // follows when it is wanted: with the envelope when pipelined (its
    // reply read after theirs), else only once a recipient was taken.
    void offer();
    bool sending() const { return positive(mail) && !refused && accepted > 0; }
    // No more offers, and what is not written yet is not wanted.
    void stop_offers();
    void put_off_after_dealt();

    SmtpClient& smtp_;
    CommandPipeline& pipeline_;
    std::vector<Recipient>& recipients_;
    size_t& next_;
    size_t offered_;               // the next recipient to offer
    size_t rcpts_open_ = 0;        // offered, reply not yet read
    bool pipelined_;
    bool count_taken_;
    size_t per_transaction_;
    bool with_data_ = false;
    bool offers_over_ = false;     // a refusal, a put-off read one by one, or MAIL refused
    bool data_submitted_ = false;
    bool data_sent_ = false;
    std::vector<char> placed_;     // taken, or passed over by a refusal we go on after
    std::string mail_text_, refusal_text_, last_text_;
    int rset_ = 1;
};

const SmtpClient::TransactionRun::StepRow SmtpClient::TransactionRun::steps[] = {
    {Step::rset, &TransactionRun::rset_command, &TransactionRun::rset_answer},
    {Step::mail, &TransactionRun::mail_command, &TransactionRun::mail_answer},
    {Step::rcpt, &TransactionRun::rcpt_command, &TransactionRun::rcpt_answer},
    {Step::data, &TransactionRun::data_command, &TransactionRun::data_answer},
};

void SmtpClient::TransactionRun::submit(Step step, size_t index)
{
    const StepRow& row = steps[static_cast<int>(step)];
    pipeline_.submit((this->*row.command)(index) + "\r\n", [this, &row, index](const CommandTurn& turn) {
        int r = -1;
        if (!turn.sent) {
            // Why it could not go, as the reply it did not get.
            std::snprintf(smtp_.reply, sizeof smtp_.reply, "%s", smtp_.refused_commands_.front().c_str());
            smtp_.refused_commands_.pop_front();
        } else {
            // Pipelined, a command is echoed when its reply comes.
            if (pipelined_) smtp_.echo(turn.command->data(), turn.command->size());
            r = smtp_.read_reply();
        }
        (this->*row.answer)(index, turn, r);
        // DATA that could not go ends the send, as a failed write does.
        return row.step == Step::data && !turn.sent ? -1 : 1;
    });
}

void SmtpClient::TransactionRun::stop_offers()
{
    offers_over_ = true;
    pipeline_.cancel();
    // What was not written will not be answered.
    rcpts_open_ = std::min(rcpts_open_, pipeline_.outstanding());
}

void SmtpClient::TransactionRun::mail_answer(size_t, const CommandTurn&, int result)
{
    mail = result;
    mail_text_ = smtp_.reply;
    if (!positive(result)) stop_offers();
}

void SmtpClient::TransactionRun::rcpt_answer(size_t index, const CommandTurn& turn, int result)
{
    --rcpts_open_;
    if (turn.wanted) {
        // A reply read (not a command refused before it went) is the
        // observer's.
        if (smtp_.observer && turn.sent) smtp_.observer->recipient(smtp_, recipients_[index].address, result);
        last = result;
        last_text_ = smtp_.reply;
        if (positive(result)) {
            ++accepted;
            placed_[index - next_] = 1;
        } else if (puts_off(smtp_.reply)) {
            // Read one by one, a put-off ends the offers: the rest go in the
            // next transaction.
            if (!pipelined_) stop_offers();
        } else if (smtp_.continue_on_refusal && smtp_.connected()) {
            placed_[index - next_] = 1;
        } else {
            refused = true;
            refusal_text_ = smtp_.reply;
            stop_offers();
        }
    }
    offer();
}

void SmtpClient::TransactionRun::data_answer(size_t, const CommandTurn&, int result)
{
    data = result;
    data_sent_ = true;
    // DATA went with the envelope, but no message may follow: ending the
    // connection is the one way to leave DATA without sending one.
    if (positive(result) && !sending()) smtp_.close();
}

void SmtpClient::TransactionRun::offer()
{
    auto counted = [this] { return count_taken_ ? static_cast<size_t>(accepted) + rcpts_open_ : offered_ - next_; };
    while (!offers_over_ && offered_ < recipients_.size() && counted() < per_transaction_) {
        ++rcpts_open_;
        submit(Step::rcpt, offered_++);
    }
    if (!with_data_ || data_submitted_) return;
    if (!pipelined_ && (rcpts_open_ > 0 || !sending())) return;
    data_submitted_ = true;
    submit(Step::data);
}

void SmtpClient::TransactionRun::envelope(bool with_data)
{
    with_data_ = with_data;
    size_t end = recipients_.size();
    placed_.assign(end - next_, 0);
    submit(Step::mail);
    offer();
    int r = pipeline_.run();
    if (r <= 0) {
        failure = r;
        return;
    }
    // The reply the outcome is read from, as each step left it.
    const std::string* outcome = !positive(mail)                 ? &mail_text_
                                 : refused                       ? &refusal_text_
                                 : !sending() || !data_sent_     ? &last_text_
                                                                 : nullptr;
    if (outcome) std::snprintf(smtp_.reply, sizeof smtp_.reply, "%s", outcome->c_str());
    put_off_after_dealt();
}

void SmtpClient::TransactionRun::put_off_after_dealt()
{
    // The recipients dealt with first, those put off after them, in order.
    std::vector<Recipient> put_off;
    size_t to = next_;
    for (size_t i = next_; i < offered_; ++i) {
        if (!placed_[i - next_]) put_off.push_back(std::move(recipients_[i]));
        else if (to++ != i) recipients_[to - 1] = std::move(recipients_[i]);
    }
    size_t dealt = to - next_;
    for (Recipient& r : put_off) recipients_[to++] = std::move(r);
    next_ += dealt;
}

int SmtpClient::run_transactions(std::vector<Recipient>& recipients, const Envelope& e, bool lists, const char* body,
                                 size_t length)
{
    refused_commands_.clear();
    CommandPipeline pipeline({[this](const std::string& command) { return write_command(command); },
                              [this] { return flush(); }},
                             pipelining() ? CommandPipeline::max_window : 1);
    size_t next = 0;
    int r = -1;
    int empty_transactions = 0;
    bool message_sent = false;  // in an earlier transaction of this run: the same message, the same id
    do {
        TransactionRun t(*this, pipeline, recipients, next, lists);
        // A message's transactions follow an RSET but the connection's
        // first; a list's each end with one.
        if (!lists && !first_transaction) {
            int written = t.rset(r);
            if (written <= 0) return written;
            if (!positive(r)) return r;
        }
        if (!lists) first_transaction = 0;
        bool probing = probe && !lists;
        t.envelope(!probing);
        if (t.failure <= 0) return t.failure;
        if (!positive(t.mail)) return t.mail;
        if (t.refused || probing) return t.last;
        if (t.accepted == 0) {
            // Nothing was placed: no DATA without recipients.
            if (lists) return -1;
            if (next >= recipients.size() || ++empty_transactions > max_empty_transactions) return t.last;
            continue;
        }
        if (!positive(r = t.data)) return r;
        if ((r = transmit(e, lists, body, length, message_sent)) <= 0) return r;
        message_sent = true;
        if (lists) {
            int written = t.rset(r);
            if (written <= 0) return written;
        }
    } while (next < recipients.size());
    return r;
}

int SmtpClient::write_command(const std::string& command)
{
    // The command buffer's bound and the check for line ends apply to the
    // command as it goes (its own line end is the one allowed).
    int r = queue_command("%.*s\r\n", static_cast<int>(command.size() - 2), command.data());
    if (r == 0) refused_commands_.push_back(reply);
    // One by one, a command is echoed as it goes.
    else if (r > 0 && !pipelining()) echo(command.data(), command.size());
    return r;
}
