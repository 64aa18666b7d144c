#include "serve/api.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "panel/panel_colours.h"
#include "panel/panel_model.h"
#include "serve/api_json.h"
#include "serve/page_files.h"
#include "signtext/editor_text.h"
#include "signtext/message_cleanup.h"
#include "signtext/sign_charset.h"

namespace ledsign::serve {

using nlohmann::json;

namespace {

constexpr std::string_view kApiRoot = "/api/v1";
constexpr const char* kJson = "application/json";

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](const char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return lower;
}

ApiResponse JsonAnswer(const int status, const json& document) {
    ApiResponse response;
    response.status = status;
    response.contentType = kJson;
    response.body = Dump(document) + "\n";
    return response;
}

ApiResponse NotAllowed(const std::string& allow) {
    ApiResponse response =
        Problem(405, "Method not allowed", "this address takes " + allow + " only");
    response.headers.emplace_back("Allow", allow);
    return response;
}

std::vector<std::string_view> Segments(std::string_view path) {
    std::vector<std::string_view> segments;
    while (!path.empty()) {
        path.remove_prefix(1); // the '/'
        const std::size_t end = std::min(path.find('/'), path.size());
        segments.push_back(path.substr(0, end));
        path.remove_prefix(end);
    }
    return segments;
}

// The value of `name` in a query string, none when it is not there.
std::optional<std::string_view> QueryValue(std::string_view query, const std::string_view name) {
    while (!query.empty()) {
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        query.remove_prefix(std::min(end + 1, query.size()));
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            return equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> WholeNumber(const std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// ?wait=SECONDS: none when not asked for; a problem when it is not 0 to kLongestWait.
std::optional<std::chrono::seconds> WaitAsked(const std::string& query,
                                              std::optional<ApiResponse>& problem) {
    const std::optional<std::string_view> value = QueryValue(query, "wait");
    if (!value) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> seconds = WholeNumber(*value);
    if (!seconds || *seconds < 0 || *seconds > kLongestWait.count()) {
        problem = Problem(400, "Bad wait",
                          "wait takes a whole number of seconds from 0 to " +
                              std::to_string(kLongestWait.count()));
        return std::nullopt;
    }
    return std::chrono::seconds(*seconds);
}

bool IsJsonType(const std::optional<std::string>& contentType) {
    if (!contentType) {
        return false;
    }
    const std::string type = Lower(contentType->substr(0, contentType->find(';')));
    const std::size_t end = type.find_last_not_of(' ');
    return type.substr(0, end == std::string::npos ? 0 : end + 1) == kJson;
}

// The body as a JSON object, or the problem with it.
std::optional<json> JsonBody(const ApiRequest& request, std::optional<ApiResponse>& problem) {
    if (!IsJsonType(request.contentType)) {
        problem = Problem(415, "Not JSON",
                          "send the body as JSON with the header 'Content-Type: application/json'");
        return std::nullopt;
    }
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        problem = Problem(400, "Malformed JSON", "the body is not well-formed JSON");
        return std::nullopt;
    }
    if (!body.is_object()) {
        problem = Problem(400, "Wrong body", "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

// A level 1 to 9 from member `name` of `object` (or `fallback` when it is missing).
std::optional<int> Level(const json& object, const char* name, const int fallback,
                         const std::string& where, std::optional<ApiResponse>& problem) {
    const auto found = object.find(name);
    if (found == object.end()) {
        return fallback;
    }
    if (!found->is_number_integer() || found->get<std::int64_t>() < 1 ||
        found->get<std::int64_t>() > 9) {
        problem = Problem(400, "Wrong " + std::string(name),
                          where + name + " must be a whole number from 1 to 9");
        return std::nullopt;
    }
    return found->get<int>();
}

std::optional<bool> Flag(const json& object, const char* name,
                         std::optional<ApiResponse>& problem) {
    const auto found = object.find(name);
    if (found == object.end()) {
        return false;
    }
    if (!found->is_boolean()) {
        problem = Problem(400, "Wrong " + std::string(name),
                          std::string(name) + " must be true or false");
        return std::nullopt;
    }
    return found->get<bool>();
}

// "slots": four slots, each {"text", "speed", "luminance"}, the levels 1 unless given.
std::optional<Slots> FourSlots(const json& body, std::optional<ApiResponse>& problem) {
    const auto list = body.find("slots");
    if (list == body.end() || !list->is_array() || list->size() != signtext::kDownloadSlotCount) {
        problem = Problem(400, "Wrong slots",
                          "the body needs \"slots\": a list of four slots, each "
                          "{\"text\": \"...\", \"speed\": 1, \"luminance\": 1}");
        return std::nullopt;
    }
    Slots slots{};
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const json& item = (*list)[i];
        const std::string where = "slot " + std::to_string(i + 1) + ": ";
        if (!item.is_object()) {
            problem = Problem(400, "Wrong slot",
                              where + "must be an object with text, speed and luminance");
            return std::nullopt;
        }
        const auto text = item.find("text");
        if (text == item.end() || !text->is_string()) {
            problem = Problem(400, "Wrong text", where + "text must be a string");
            return std::nullopt;
        }
        const std::optional<int> speed = Level(item, "speed", 1, where, problem);
        const std::optional<int> luminance = Level(item, "luminance", 1, where, problem);
        if (problem) {
            return std::nullopt;
        }
        slots[i] = {text->get<std::string>(), *speed, *luminance};
    }
    return slots;
}

// One message as the page previews it: its cleaned text and what was dropped, its dot
// columns, and how fast and how bright the panel shows it.
json MessagePreview(const std::string& given, const int speed, const int luminance) {
    const signtext::CleanedMessage cleaned = signtext::CleanMessage(given);
    json columns = json::array();
    for (const panel::DotColumn column : panel::TextColumns(cleaned.text)) {
        columns.push_back(column);
    }
    return {{"text", cleaned.text},
            {"length", cleaned.text.size()},
            {"max_length", signtext::kMaxMessageLength},
            {"too_long", cleaned.text.size() > signtext::kMaxMessageLength},
            {"dropped", {{"count", cleaned.droppedCount}, {"characters", cleaned.dropped}}},
            {"columns", std::move(columns)},
            {"speed", speed},
            {"luminance", luminance},
            {"columns_per_second", panel::ColumnsPerSecond(speed)},
            {"lit_percent", panel::LitPercent(luminance)}};
}

double Milliseconds(const std::chrono::nanoseconds time) {
    return std::chrono::duration<double, std::milli>(time).count();
}

// The whole sign as the panel would show these four slots: each message's preview, the turns
// the non-empty ones take (in order, each as long as it takes to cross the panel) and one
// round; with no message at all, the still panel it shows instead.
ApiResponse SignPreview(const json& body) {
    std::optional<ApiResponse> problem;
    std::optional<Slots> slots = FourSlots(body, problem);
    if (!slots) {
        return *problem;
    }
    json messages = json::array();
    for (signtext::MessageSlot& slot : *slots) {
        json message = MessagePreview(slot.text, slot.speed, slot.luminance);
        slot.text = message["text"].get<std::string>();
        messages.push_back(std::move(message));
    }
    panel::PanelModel model;
    model.ShowDownload(*slots, panel::Time{});
    json turns = json::array();
    for (const panel::PanelModel::Turn& turn : model.Turns()) {
        turns.push_back({{"slot", turn.slot}, {"duration_ms", Milliseconds(turn.duration)}});
    }
    json still = nullptr;
    if (!model.Scrolling()) {
        const panel::PanelFrame frame = model.FrameAt(panel::Time{});
        still = {{"columns", frame.columns}, {"luminance", frame.luminance}};
    }
    return JsonAnswer(200, {{"slots", std::move(messages)},
                            {"turns", std::move(turns)},
                            {"round_ms", Milliseconds(model.Round())},
                            {"still", std::move(still)},
                            {"panel_columns", panel::kPanelColumns},
                            {"panel_rows", panel::kPanelRows}});
}

} // namespace

std::vector<std::pair<std::string, std::string>> SecurityHeaders() {
    return {{"Content-Security-Policy",
             "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
            {"X-Frame-Options", "DENY"},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"Cache-Control", "no-store"}};
}

ApiResponse Problem(const int status, std::string title, std::string detail) {
    ApiResponse response;
    response.status = status;
    response.contentType = "application/problem+json";
    response.body = Dump({{"type", "about:blank"},
                          {"title", std::move(title)},
                          {"status", status},
                          {"detail", std::move(detail)}}) +
                    "\n";
    return response;
}

ApiResponse Api::Handle(const ApiRequest& request) {
    if (const auto refused = CheckHost(request.host.value_or(""), m_settings.allowedHosts)) {
        return Problem(403, "Unknown host", *refused);
    }
    const std::string_view target = request.target;
    const std::size_t question = target.find('?');
    const std::string path(target.substr(0, question));
    const std::string query(question == std::string_view::npos ? std::string_view()
                                                               : target.substr(question + 1));
    const bool reading = request.method == "GET" || request.method == "HEAD";
    if (!reading) {
        if (const auto refused =
                CheckSameOrigin(request.host.value_or(""), request.origin.value_or(""),
                                request.fetchSite.value_or(""), request.origin.has_value(),
                                request.fetchSite.has_value())) {
            return Problem(403, "Cross-site request", *refused);
        }
    }
    const bool api = path == kApiRoot || path.starts_with(std::string(kApiRoot) + "/");
    if (api && request.needsToken &&
        !HasToken(request.authorization.value_or(""), m_settings.token)) {
        ApiResponse response =
            Problem(401, "Token needed",
                    "this address needs the service's token as 'Authorization: Bearer TOKEN' "
                    "(ledsign-serve --show-token prints it)");
        response.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"ledsign-serve\"");
        response.tokenFailed = true;
        return response;
    }
    if (!api) {
        for (const PageFile& file : PageFiles()) {
            if (file.path == path) {
                if (!reading) {
                    return NotAllowed("GET, HEAD");
                }
                ApiResponse response;
                response.contentType = std::string(file.contentType);
                response.body = std::string(file.bytes);
                if (file.versioned) {
                    response.headers.emplace_back("Cache-Control",
                                                  "public, max-age=31536000, immutable");
                }
                return response;
            }
        }
        return Problem(404, "Not found", "there is nothing at " + path);
    }
    return Route(request, path, query);
}

ApiResponse Api::Route(const ApiRequest& request, const std::string& path,
                       const std::string& query) {
    const std::vector<std::string_view> all = Segments(path);
    const std::vector<std::string_view> parts(all.begin() + 2, all.end()); // after api, v1
    const std::string& method = request.method;
    const bool reading = method == "GET" || method == "HEAD";

    if (parts.empty()) {
        if (!reading) {
            return NotAllowed("GET, HEAD");
        }
        return JsonAnswer(200, {{"signs", "/api/v1/signs"},
                                {"events", "/api/v1/events"},
                                {"preview", "/api/v1/preview"},
                                {"charset", "/api/v1/charset"}});
    }
    if (parts.size() == 1 && parts[0] == "charset") {
        if (!reading) {
            return NotAllowed("GET, HEAD");
        }
        std::string characters;
        for (std::size_t i = 0; i < signtext::kSignCharCount; ++i) {
            characters += static_cast<char>(signtext::SignCharset[i].character);
        }
        json lit = json::array();
        for (int luminance = 1; luminance <= 9; ++luminance) {
            lit.push_back(panel::CssColour(panel::LitLedColour(luminance)));
        }
        return JsonAnswer(200, {{"characters", characters},
                                {"max_length", signtext::kMaxMessageLength},
                                {"panel_columns", panel::kPanelColumns},
                                {"panel_rows", panel::kPanelRows},
                                {"panel_colours",
                                 {{"panel", panel::CssColour(panel::kPanelColour)},
                                  {"dark_led", panel::CssColour(panel::kDarkLed)},
                                  {"lit_led", std::move(lit)}}}});
    }
    if (parts.size() == 1 && parts[0] == "preview") {
        if (method != "POST") {
            return NotAllowed("POST");
        }
        return Preview(request);
    }
    if (parts.size() == 1 && parts[0] == "events") {
        if (!reading) {
            return NotAllowed("GET, HEAD");
        }
        ApiResponse response;
        response.eventStream = true;
        response.lastEventId = m_board.LatestEventId();
        if (request.lastEventId) {
            if (const auto id = WholeNumber(*request.lastEventId); id && *id >= 0) {
                response.lastEventId = static_cast<std::uint64_t>(*id);
            }
        }
        return response;
    }
    if (parts[0] == "jobs" && parts.size() == 2) {
        if (!reading) {
            return NotAllowed("GET, HEAD");
        }
        const std::optional<std::int64_t> id = WholeNumber(parts[1]);
        const std::optional<Job> job =
            id && *id > 0 ? m_board.FindJob(static_cast<std::uint64_t>(*id)) : std::nullopt;
        if (!job) {
            return Problem(404, "No such job",
                           "there is no job " + std::string(parts[1]) +
                               " (the service keeps the newest " +
                               std::to_string(SignBoard::kKeptJobs) + " jobs)");
        }
        std::optional<ApiResponse> problem;
        const std::optional<std::chrono::seconds> wait = WaitAsked(query, problem);
        if (problem) {
            return *problem;
        }
        ApiResponse response = JsonAnswer(200, JobJson(*job));
        if (wait && !IsOutcome(job->state)) {
            response.waitForJob = job->id;
            response.waitTime = *wait;
        }
        return response;
    }
    if (parts[0] != "signs") {
        return Problem(404, "Not found", "there is nothing at " + path);
    }
    if (parts.size() == 1) {
        if (!reading) {
            return NotAllowed("GET, HEAD");
        }
        json signs = json::array();
        for (const SignSnapshot& sign : m_board.Signs()) {
            signs.push_back(SignJson(sign));
        }
        return JsonAnswer(200, {{"signs", std::move(signs)}});
    }
    const std::optional<std::size_t> sign = m_board.FindSign(parts[1]);
    if (!sign) {
        return Problem(404, "No such sign",
                       "there is no sign named '" + std::string(parts[1]) +
                           "' (GET /api/v1/signs lists them)");
    }
    if (parts.size() == 2) {
        if (!reading) {
            return NotAllowed("GET, HEAD");
        }
        const SignSnapshot snapshot = m_board.Sign(*sign);
        ApiResponse response = JsonAnswer(200, SignJson(snapshot));
        response.headers.emplace_back("ETag", snapshot.ETag());
        return response;
    }
    if (parts.size() == 3 && parts[2] == "slots") {
        if (method == "PUT") {
            return PutSlots(request, *sign, query);
        }
        if (method == "PATCH") {
            return PatchSlot(request, *sign, query);
        }
        return NotAllowed("PUT, PATCH");
    }
    if (parts.size() == 3 && parts[2] == "history") {
        if (method == "DELETE") {
            m_board.ClearHistory(*sign);
            ApiResponse response;
            response.status = 204;
            return response;
        }
        if (!reading) {
            return NotAllowed("GET, HEAD, DELETE");
        }
        const std::optional<std::string_view> value = QueryValue(query, "slot");
        const std::string name = m_board.Sign(*sign).config.name;
        if (!value) {
            // All eight lists in one answer, as the page shows them.
            json lists = json::array();
            for (int slot = 1; slot <= history::kSlotCount; ++slot) {
                json entries = json::array();
                for (const std::string& entry : m_board.HistoryEntries(*sign, slot)) {
                    entries.push_back(HistoryEntryJson(entry));
                }
                lists.push_back({{"slot", slot}, {"entries", std::move(entries)}});
            }
            return JsonAnswer(200, {{"sign", name}, {"lists", std::move(lists)}});
        }
        const std::optional<std::int64_t> slot = WholeNumber(*value);
        if (!slot || *slot < 1 || *slot > history::kSlotCount) {
            return Problem(400, "Bad slot", "?slot=N takes N from 1 to 8 (without it: all eight)");
        }
        json entries = json::array();
        for (const std::string& entry : m_board.HistoryEntries(*sign, static_cast<int>(*slot))) {
            entries.push_back(HistoryEntryJson(entry));
        }
        return JsonAnswer(200, {{"sign", name}, {"slot", *slot}, {"entries", std::move(entries)}});
    }
    return Problem(404, "Not found", "there is nothing at " + path);
}

ApiResponse Api::PutSlots(const ApiRequest& request, const std::size_t sign,
                          const std::string& query) {
    std::optional<ApiResponse> problem;
    const std::optional<json> body = JsonBody(request, problem);
    if (!body) {
        return *problem;
    }
    const std::optional<Slots> slots = FourSlots(*body, problem);
    if (!slots) {
        return *problem;
    }
    const std::optional<bool> strict = Flag(*body, "strict", problem);
    if (problem) {
        return *problem;
    }
    return SubmitSlots(request, sign, *slots, *strict, query);
}

ApiResponse Api::PatchSlot(const ApiRequest& request, const std::size_t sign,
                           const std::string& query) {
    std::optional<ApiResponse> problem;
    const std::optional<json> body = JsonBody(request, problem);
    if (!body) {
        return *problem;
    }
    const auto number = body->find("slot");
    if (number == body->end() || !number->is_number_integer() || number->get<std::int64_t>() < 1 ||
        number->get<std::int64_t>() > static_cast<std::int64_t>(signtext::kDownloadSlotCount)) {
        return Problem(400, "Wrong slot", "the body needs \"slot\": a whole number from 1 to 4");
    }
    const SignSnapshot snapshot = m_board.Sign(sign);
    Slots slots = snapshot.slots;
    signtext::MessageSlot& slot = slots[number->get<std::size_t>() - 1];
    const std::string where = "slot " + std::to_string(number->get<int>()) + ": ";
    if (const auto text = body->find("text"); text != body->end()) {
        if (!text->is_string()) {
            return Problem(400, "Wrong text", where + "text must be a string");
        }
        slot.text = text->get<std::string>();
    }
    const std::optional<int> speed = Level(*body, "speed", slot.speed, where, problem);
    const std::optional<int> luminance = Level(*body, "luminance", slot.luminance, where, problem);
    const std::optional<bool> strict = Flag(*body, "strict", problem);
    if (problem) {
        return *problem;
    }
    slot.speed = *speed;
    slot.luminance = *luminance;
    // Without If-Match the change applies to the slots as they are when it arrives; with it,
    // only to the slots it was made from.
    return SubmitSlots(request, sign, slots, *strict, query);
}

ApiResponse Api::SubmitSlots(const ApiRequest& request, const std::size_t sign, const Slots& given,
                             const bool strict, const std::string& query) {
    std::optional<ApiResponse> problem;
    const std::optional<std::chrono::seconds> wait = WaitAsked(query, problem);
    if (problem) {
        return *problem;
    }
    Slots slots = given;
    std::vector<DroppedCharacters> dropped;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::string label = "slot " + std::to_string(i + 1);
        signtext::CleanedMessage cleaned = signtext::CleanMessage(slots[i].text);
        if (cleaned.droppedCount > 0) {
            if (strict) {
                return Problem(422, "Characters the sign cannot show",
                               label + " holds characters the sign cannot show: " +
                                   signtext::JoinDroppedNames(cleaned.dropped) +
                                   " (refused with \"strict\": true)");
            }
            dropped.push_back({static_cast<int>(i + 1), cleaned.droppedCount, cleaned.dropped});
        }
        if (cleaned.text.size() > signtext::kMaxMessageLength) {
            return Problem(
                422, "Text too long",
                label + " is " + std::to_string(cleaned.text.size()) + " characters long" +
                    (cleaned.droppedCount > 0 ? " without what the sign cannot show" : "") +
                    "; the sign takes at most " + std::to_string(signtext::kMaxMessageLength));
        }
        slots[i].text = std::move(cleaned.text);
    }
    std::optional<std::string> ifMatch;
    if (request.ifMatch) {
        ifMatch = *request.ifMatch;
    }
    const SignBoard::Submission submission =
        m_board.Submit(sign, slots, std::move(dropped), ifMatch);
    if (submission.status == SignBoard::Submission::Status::PreconditionFailed) {
        ApiResponse response =
            Problem(412, "Changed meanwhile",
                    "the sign's slots changed since you read them (their ETag is now " +
                        submission.etag + "); read them again and send your change once more");
        response.headers.emplace_back("ETag", submission.etag);
        return response;
    }
    ApiResponse response = JsonAnswer(202, JobJson(submission.job));
    response.headers.emplace_back("Location", JobPath(submission.job.id));
    response.headers.emplace_back("ETag", submission.etag);
    if (wait) {
        response.waitForJob = submission.job.id;
        response.waitTime = *wait;
    }
    return response;
}

ApiResponse Api::JobAnswer(const std::uint64_t id, const int status) const {
    const std::optional<Job> job = m_board.FindJob(id);
    if (!job) {
        return Problem(404, "No such job", "job " + std::to_string(id) + " is no longer kept");
    }
    ApiResponse response = JsonAnswer(IsOutcome(job->state) ? 200 : status, JobJson(*job));
    response.headers.emplace_back("Location", JobPath(id));
    return response;
}

ApiResponse Api::Preview(const ApiRequest& request) {
    std::optional<ApiResponse> problem;
    const std::optional<json> body = JsonBody(request, problem);
    if (!body) {
        return *problem;
    }
    if (body->contains("slots")) {
        return SignPreview(*body);
    }
    const auto text = body->find("text");
    if (text == body->end() || !text->is_string()) {
        return Problem(400, "Wrong text",
                       "the body needs \"text\": a string (or \"slots\": the four slots)");
    }
    const std::optional<int> speed = Level(*body, "speed", 1, "", problem);
    const std::optional<int> luminance = Level(*body, "luminance", 1, "", problem);
    if (problem) {
        return *problem;
    }
    json document = MessagePreview(text->get<std::string>(), *speed, *luminance);
    document["panel_columns"] = panel::kPanelColumns;
    document["panel_rows"] = panel::kPanelRows;
    return JsonAnswer(200, document);
}

} // namespace ledsign::serve
