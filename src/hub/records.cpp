/*
 * Builds the JSON object for a creation request from a device id and a label, both unchecked.
 */
#include "hub/records.hpp"

namespace tallowin::hub {

base::json::Value machine_creation_body(std::string_view device_id, std::string_view label) {
    base::json::Value body = base::json::Value::object();
    body.set("deviceId", device_id);
    body.set("label", label);
    return body;
}

} // namespace tallowin::hub
