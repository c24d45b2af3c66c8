#pragma once

#include "devices/DeviceInfo.h"

namespace zelvar::test {

// What a complete record holds in the columns a test does not name.
inline const DeviceInfo kFilledColumns{
    .ip = u"192.168.1.3", .agentVersion = u"2.1.0", .model = u"ZX-1", .manufacturer = u"Zelvar"};

// The device with each empty field taken from `filler`: a record with every column set, for the
// round trips through the cache, or the record an answer of known fields gives.
inline DeviceInfo Complete(DeviceInfo device, const DeviceInfo& filler = kFilledColumns) {
    for (std::u16string DeviceInfo::*field :
         {&DeviceInfo::sn, &DeviceInfo::tags, &DeviceInfo::ip, &DeviceInfo::agentVersion,
          &DeviceInfo::model, &DeviceInfo::manufacturer, &DeviceInfo::lastActivity}) {
        if ((device.*field).empty()) device.*field = filler.*field;
    }
    return device;
}

}  // namespace zelvar::test
