#include "devices/CacheOperation.h"

#include "common/Log.h"

namespace zelvar {

void LogNotWritten(const std::string& path, std::span<const CacheOperation> operations,
                   std::string_view why) {
    if (!LogEnabled(LogCategory::Cache)) return;
    for (const CacheOperation& operation : operations) {
        std::string line = "cache " + LogField(path) + ": ";
        switch (operation.kind) {
            case CacheOperation::Kind::Store:
                line += "store of " + LogField(operation.record.sn);
                break;
            case CacheOperation::Kind::Remove:
                line += "removal of " + LogField(operation.record.sn);
                break;
            case CacheOperation::Kind::Clear:
                line += "clearing";
                break;
            case CacheOperation::Kind::StoreTags:
                line += "tags of " + LogField(operation.record.sn);
                break;
            case CacheOperation::Kind::StoreLastActivity:
                line += "last activity of " + LogField(operation.record.sn);
                break;
        }
        line += " given up: " + LogField(why);
        WriteLog(LogCategory::Cache, line);
    }
}

}  // namespace zelvar
