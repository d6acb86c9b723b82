/*
 * Sends an alert to a Microsoft Teams incoming webhook. build_teams_payload wraps the text, and
 * optionally a path, in an Adaptive Card message as JSON; send_teams_alert writes that JSON to a
 * per-send transient file and posts it with curl, reporting curl's exit code and failure reason
 * through optional out-parameters.
 */
#include <string>

#include "config/syntax.h"
#include "notify/channels.h"
#include "notify/curl_run.h"
#include "notify/text_encoding.h"
#include "notify/transient_file.h"
#include "output/sinks.h"

namespace hv {

std::string build_teams_payload(const char* text, std::string_view path) {
    std::string payload =
        "{\"type\":\"message\",\"attachments\":[{\"contentType\":"
        "\"application/vnd.microsoft.card.adaptive\",\"content\":{\"$schema\":\"";
    payload += kAdaptiveCardSchema;
    payload +=
        "\",\"type\":\"AdaptiveCard\",\"version\":\"1.5\",\"body\":[{\"type\":\"TextBlock\","
        "\"text\":\"";
    // A null text becomes an empty TextBlock; the text is converted to UTF-8 before JSON escaping.
    payload += escape_json_text(to_utf8_text(text != nullptr ? text : "").c_str());
    payload += "\",\"weight\":\"Bolder\",\"size\":\"Medium\",\"wrap\":true}";
    // The Path fact set is added only for a non-empty path.
    if (!path.empty()) {
        payload += ",{\"type\":\"FactSet\",\"facts\":[{\"title\":\"Path\",\"value\":\"";
        payload += escape_json_text(to_utf8_text(std::string(path).c_str()).c_str());
        payload += "\"}]}";
    }
    // Closes, in order, the body array, the card content, the attachment, the attachments array
    // and the message.
    payload += "]}}]}";
    return payload;
}

int send_teams_alert(const AlertSettings& alerts, const char* text, int* exit_code,
                     std::string* failure, std::string_view path) {
    // Out-parameters start as "not sent" (-1, empty reason), which is what every early return
    // leaves behind.
    if (exit_code != nullptr)
        *exit_code = -1;
    if (failure != nullptr)
        failure->clear();
    if (alerts.teams_enabled == 0 || alerts.teams_webhook.empty())
        return 0;

    // Each send has its own payload file, so workers alerting at once never share one.
    TransientFile payload("teamsmsg", ".json");
    if (!payload.created() || !payload.write_and_close(build_teams_payload(text, path)))
        return 0;

    console_print("Sending Microsoft Teams alert ...\n");
    log_event("Send Teams alert");
    std::string reason;
    // With --data-binary and "@file", curl posts the file's bytes unchanged; with --fail, an HTTP
    // error status gives a non-zero rc.
    int rc = run_curl({"-s", "--fail", "-H", "Content-Type: application/json", "--data-binary",
                       "@" + payload.name()},
                      curl_config_line("url", alerts.teams_webhook.view()), CurlProtocol::http,
                      {alerts.teams_webhook.view()}, &reason);
    console_print("Teams command rc=%d\n", rc);
    if (failure != nullptr)
        *failure = std::move(reason);
    if (exit_code != nullptr)
        *exit_code = rc;
    // Returns 1 only when curl exited with 0.
    return rc == 0 ? 1 : 0;
}

}  // namespace hv
