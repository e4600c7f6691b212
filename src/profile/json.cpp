#include "profile/json.hpp"

#include <rapidjson/writer.h>

#include "main/failure.hpp"

namespace pl904 {

void write_json(const Json& value, JsonBuffer& buffer) {
    rapidjson::Writer<JsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonRawAllocator> writer(
        buffer);
    const bool accepted = value.Accept(writer);
    require(accepted && writer.IsComplete(), "profile serialization failed");
}

std::string serialize_json(const Json& value) {
    JsonBuffer buffer;
    write_json(value, buffer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace pl904
