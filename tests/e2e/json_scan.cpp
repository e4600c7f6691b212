// A scanner of the compact JSON text the program writes, without a JSON
// library, so that the tests compare the very bytes the program wrote.

#include "harness_internal.hpp"

namespace e2e {

namespace {

// The end of the JSON string that starts with the quote at `at`.
std::size_t skip_json_string(const std::string& json, std::size_t at) {
    for (std::size_t i = at + 1; i < json.size(); ++i) {
        if (json[i] == '\\') {
            ++i;
        } else if (json[i] == '"') {
            return i + 1;
        }
    }
    return std::string::npos;
}

// The end of the value that starts at `at`: strings skipped whole, nesting
// counted, up to the next ',' or closing bracket at the same level.
std::size_t skip_json_value(const std::string& json, std::size_t at) {
    int depth = 0;
    std::size_t i = at;
    while (i < json.size()) {
        const char c = json[i];
        if (c == '"') {
            i = skip_json_string(json, i);
            if (i == std::string::npos) return i;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return i;
            --depth;
        } else if (c == ',' && depth == 0) {
            return i;
        }
        ++i;
    }
    return std::string::npos;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> top_members(const std::string& json) {
    std::vector<std::pair<std::string, std::string>> members;
    if (json.size() < 2 || json.front() != '{' || json.back() != '}') return {};
    std::size_t i = 1;
    while (i < json.size() - 1) {
        if (json[i] != '"') return {};
        const std::size_t name_end = skip_json_string(json, i);
        if (name_end == std::string::npos || name_end >= json.size() || json[name_end] != ':') {
            return {};
        }
        const std::size_t value_end = skip_json_value(json, name_end + 1);
        if (value_end == std::string::npos) return {};
        members.emplace_back(json.substr(i + 1, name_end - i - 2),
                             json.substr(name_end + 1, value_end - name_end - 1));
        i = value_end;
        if (json[i] == ',') {
            ++i;
        } else if (i != json.size() - 1) {
            return {};
        }
    }
    return members;
}

std::string top_member_text(const std::string& json, const std::string& name) {
    for (const auto& member : top_members(json)) {
        if (member.first == name) return member.second;
    }
    return std::string();
}

const std::vector<std::string>& profile_member_names() {
    static const std::vector<std::string> names = [] {
        const std::string text = read_file(paths().schema);
        rapidjson::Document schema;
        schema.Parse(text.data(), text.size());
        std::vector<std::string> in_order;
        if (schema.HasParseError() || !schema.IsObject() || !schema.HasMember("properties")) {
            ADD_FAILURE() << "no \"properties\" in " << paths().schema;
            return in_order;
        }
        for (const auto& member : schema["properties"].GetObject()) {
            in_order.push_back(as_string(member.name));
        }
        return in_order;
    }();
    return names;
}

}  // namespace e2e
