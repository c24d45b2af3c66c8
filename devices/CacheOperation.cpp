/*
 * Puts cache writes that were given up into words for the log: LogNotWritten takes a batch and,
 * for each operation, sets the phrase from DescribeOperation between the file's path and the
 * reason.
 */
#include "devices/CacheOperation.h"

#include "common/Log.h"

namespace zelvar {

std::string DescribeOperation(const CacheOperation& operation) {
    switch (operation.kind) {
        case CacheOperation::Kind::Store:
            return "store of " + LogField(operation.record.sn);
        case CacheOperation::Kind::StoreAnswer:
            return "scan answer of " + LogField(operation.record.sn);
        case CacheOperation::Kind::Remove:
            return "removal of " + LogField(operation.record.sn);
        case CacheOperation::Kind::Clear:
            return "clearing of every device";
        case CacheOperation::Kind::StoreTags:
            return "tags of " + LogField(operation.record.sn);
        case CacheOperation::Kind::StoreLastActivity:
            return "last activity of " + LogField(operation.record.sn);
        case CacheOperation::Kind::Record:
            // The first entry stands for the whole list. The empty test has to come first, because
            // front() on an empty vector is undefined.
            return "history entry " + (operation.history.empty()
                                           ? std::string()
                                           : LogField(operation.history.front().action) + " of " +
                                                 LogField(operation.history.front().sn));
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a new kind has no wording.
    return "write";
}

void LogNotWritten(const std::string& path, std::span<const CacheOperation> operations,
                   std::string_view why) {
    // Asked once, before the loop, so that a log that is off costs no string building.
    if (!LogEnabled(LogCategory::Cache)) return;
    for (const CacheOperation& operation : operations) {
        WriteLog(LogCategory::Cache, "cache " + LogField(path) + ": " +
                                         DescribeOperation(operation) +
                                         " given up: " + LogField(why));
    }
}

}  // namespace zelvar
