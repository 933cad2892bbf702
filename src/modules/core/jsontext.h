// A JSON value as text, for values read from outside programs.
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// A string as it is, null as "", anything else as its JSON text.
inline QString jsonText(const nlohmann::ordered_json &v)
{
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_null())
        return {};
    return QString::fromStdString(v.dump());
}
