/*
 * Sends an alert through the Telegram Bot API's sendMessage call, using curl. The request URL is
 * built from the bot token, the chat and the text, both percent-encoded, and reaches curl as a
 * config line. Curl's exit code and failure reason come back through optional out-parameters.
 */
#include <string>

#include "config/syntax.h"
#include "notify/channels.h"
#include "notify/curl_run.h"
#include "notify/text_encoding.h"
#include "output/sinks.h"

namespace hv {

int send_telegram_alert(const AlertSettings& alerts, const char* text, int* exit_code,
                        std::string* failure, std::string_view chat_id) {
    if (exit_code != nullptr)
        *exit_code = -1;
    if (failure != nullptr)
        failure->clear();
    if (alerts.telegram_enabled == 0 || alerts.token.empty() || alerts.chat_id.empty())
        return 0;
    // An empty or null text sends nothing and returns 0, with the out-parameters left at -1 and
    // empty.
    if (text == nullptr || text[0] == '\0')
        return 0;
    // A non-empty `chat_id` argument overrides the configured chat; an empty one means the
    // configured chat.
    const std::string chat(chat_id.empty() ? alerts.chat_id.view() : chat_id);

    std::string url = "https://" + std::string(kTelegramApiHost) + "/bot";
    url += alerts.token.view();
    url += "/sendMessage?chat_id=";
    url += percent_encode(chat, kTelegramChatRoom);
    url += "&text=";
    // The text is converted to UTF-8 before it is percent-encoded into the query.
    url += percent_encode(to_utf8_text(text), kTelegramTextRoom);

    console_print("Sending Telegram alert now .....\n");
    log_event("Send Telegram alert to chat_id [%s]", chat.c_str());
    // The URL carries the bot token, so it goes to curl as config, not as an argument.
    std::string reason;
    int rc = run_curl({"-s", "--fail"}, curl_config_line("url", url), CurlProtocol::http,
                      {url, alerts.token.view()}, &reason);
    console_print("Telegram command rc=%d\n", rc);
    if (failure != nullptr)
        *failure = std::move(reason);
    if (exit_code != nullptr)
        *exit_code = rc;
    return rc == 0 ? 1 : 0;
}

}  // namespace hv
