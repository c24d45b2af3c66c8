#include "power/PowerResult.h"

namespace zelvar {

std::u16string PowerResultWords(const PowerResult& result) {
    return PowerReasonWords(result.reason, result.status.value_or(-1), result.error);
}

std::u16string PowerResultSummary(const PowerResult& result) {
    return result.ip.empty() ? PowerResultWords(result)
                             : result.ip + u"\n" + PowerResultWords(result);
}

}  // namespace zelvar
