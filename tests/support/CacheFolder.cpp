#include "tests/support/CacheFolder.h"

namespace zelvar::test {

namespace {

DeviceCache WithTable(const std::filesystem::path& file) {
    DeviceCache cache(file.string());
    DeviceMap ignored;
    cache.Load(ignored);  // the first load creates the table the writes go to
    return cache;
}

}  // namespace

CacheFolder::CacheFolder() : m_cache(WithTable(File())), m_writes(m_cache) {}

DeviceMap CacheFolder::Rows() const {
    m_writes.WaitIdle();
    DeviceMap rows;
    m_cache.Load(rows);
    return rows;
}

}  // namespace zelvar::test
