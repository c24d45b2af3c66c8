#pragma once

#include <cjson/cJSON.h>

#include <memory>

namespace zelvar {

// A cJSON tree that deletes itself. Only for targets that link cJSON (PkgConfig::CJSON).
struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

}  // namespace zelvar
