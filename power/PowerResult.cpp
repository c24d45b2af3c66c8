#include "power/PowerResult.h"

namespace zelvar {

std::u16string PowerResultWords(const PowerResult& result) {
    return PowerReasonWords(result.reason, result.status.value_or(-1), result.error);
}

}  // namespace zelvar
