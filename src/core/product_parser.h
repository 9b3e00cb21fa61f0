#ifndef SG_CORE_PRODUCT_PARSER_H_
#define SG_CORE_PRODUCT_PARSER_H_

namespace sg::core {}

#endif  // SG_CORE_PRODUCT_PARSER_H_
