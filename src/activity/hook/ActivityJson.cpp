/*
 * Hands out one simdjson parser per thread; the parser copies unpadded text before parsing it.
 */
#include "activity/hook/ActivityJson.h"

simdjson::dom::parser &ActivityJson::parser()
{
    thread_local simdjson::dom::parser shared;
    return shared;
}

simdjson::simdjson_result<simdjson::dom::object> ActivityJson::parseObject(std::string_view text, bool padded)
{
    return parser().parse(text.data(), text.size(), !padded).get_object();
}
