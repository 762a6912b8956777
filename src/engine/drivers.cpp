#include "engine/drivers.h"

#include "engine/option_state.h"
#include "engine/receive_driver.h"
#include "engine/send_driver.h"
#include "engine/web_pages.h"

// In web mail the send driver's lines follow the result page's head, and
// its failures are shown on the page.
int send_driver()
{
    bool web = options().web_mode != 0;
    if (web) write_send_result_head();
    int result = send_mail();
    if (web && result != 0) write_web_failures();
    return result;
}

int receive_driver() { return receive_mail(); }
