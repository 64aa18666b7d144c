#include "serve/api_json.h"

#include <cstdio>

#include "history/history_entry.h"

namespace ledsign::serve {

using nlohmann::json;

namespace {

std::string Hex(const std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

} // namespace

json SlotsJson(const Slots& slots) {
    json list = json::array();
    for (const signtext::MessageSlot& slot : slots) {
        list.push_back({{"text", slot.text}, {"speed", slot.speed}, {"luminance", slot.luminance}});
    }
    return list;
}

std::string JobPath(const std::uint64_t id) {
    return "/api/v1/jobs/" + std::to_string(id);
}

json JobJson(const Job& job) {
    json document = {{"id", job.id},
                     {"href", JobPath(job.id)},
                     {"sign", job.sign},
                     {"state", StateName(job.state)},
                     {"slots", SlotsJson(job.slots)},
                     {"created_ms", job.createdMs}};
    json dropped = json::array();
    for (const DroppedCharacters& slot : job.dropped) {
        dropped.push_back({{"slot", slot.slot}, {"count", slot.count}, {"characters", slot.names}});
    }
    document["dropped"] = std::move(dropped);
    document["progress"] = {{"frame", job.frame},
                            {"byte", job.byte},
                            {"bytes_sent", job.bytesSent},
                            {"bytes_total", job.bytesTotal}};
    switch (job.state) {
    case JobState::NoResponse:
    case JobState::Stopped:
        document["frame"] = job.frame;
        document["byte"] = job.byte;
        document["sent"] = Hex(job.sent);
        break;
    case JobState::WrongEcho:
        document["frame"] = job.frame;
        document["byte"] = job.byte;
        document["sent"] = Hex(job.sent);
        document["received"] = Hex(job.received);
        break;
    default:
        break;
    }
    if (!job.detail.empty()) {
        document["detail"] = job.detail;
    }
    if (!job.reason.empty()) {
        document["reason"] = job.reason;
    }
    if (job.supersededBy) {
        document["superseded_by"] = *job.supersededBy;
    }
    if (!job.historyError.empty()) {
        document["history_error"] = job.historyError;
    }
    if (IsOutcome(job.state)) {
        document["ended_ms"] = job.endedMs;
    }
    return document;
}

json SignJson(const SignSnapshot& sign) {
    json document = {{"name", sign.config.name},
                     {"href", "/api/v1/signs/" + sign.config.name},
                     {"port", sign.portName},
                     {"port_device", sign.portDevice},
                     {"pace", sign.config.fast ? "fast" : "steady"},
                     {"port_state", PortStateName(sign.portState)},
                     {"echo_state", EchoStateName(sign.echoState)},
                     {"echo_state_since_ms", sign.echoStateSinceMs},
                     {"slots", SlotsJson(sign.slots)},
                     {"etag", sign.ETag()},
                     {"history_saved", sign.HistorySaved()},
                     {"history_notes", sign.historyNotes}};
    if (!sign.portReason.empty()) {
        document["port_reason"] = sign.portReason;
    }
    if (!sign.historyError.empty()) {
        document["history_error"] = sign.historyError;
    }
    document["last_job"] = sign.lastJob ? JobJson(*sign.lastJob) : json(nullptr);
    return document;
}

json HistoryEntryJson(const std::string& entry) {
    const history::RecalledSlot recalled = history::RecallEntry(entry);
    json document = {{"entry", entry}, {"text", recalled.text}};
    document["speed"] = recalled.speed ? json(*recalled.speed) : json(nullptr);
    document["luminance"] = recalled.luminance ? json(*recalled.luminance) : json(nullptr);
    return document;
}

std::string Dump(const json& document) {
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace ledsign::serve
