#ifndef SG_CORE_JS_SNIPPETS_H_
#define SG_CORE_JS_SNIPPETS_H_

namespace sg::core {}

#endif  // SG_CORE_JS_SNIPPETS_H_
