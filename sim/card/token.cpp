#include "sim/card/token.h"

namespace sim {

Token::~Token() = default;

}  // namespace sim
