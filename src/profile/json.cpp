#include "profile/json.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "main/failure.hpp"

namespace pl904 {

void write_json(const Json& value, rapidjson::StringBuffer& buffer) {
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const bool accepted = value.Accept(writer);
    require(accepted && writer.IsComplete(), "profile serialization failed");
}

std::string serialize_json(const Json& value) {
    rapidjson::StringBuffer buffer;
    write_json(value, buffer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace pl904
