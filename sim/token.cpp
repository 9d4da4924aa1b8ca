#include "sim/token.h"

namespace sim {

Token::~Token() = default;

}  // namespace sim
