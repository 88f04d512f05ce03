#pragma once
// The label program's settings: stendzorva-label.conf in the data folder,
// UTF-8, "key = value" lines, '#' comment lines.
//
//   printer = Zebra_GK420d            CUPS queue; empty or absent: the CUPS default
//   side = left                       when neither --side nor the program's name chooses
//   template-left = my-left.tpl       relative to the data folder; absent: built in
//   template-right = my-right.tpl
//   options = media=Custom.58x40mm    CUPS job options, as lp -o takes them
#include "label/Side.h"

#include <QString>
#include <optional>

extern const char* const kLabelConfigName;  // "stendzorva-label.conf"

struct LabelConfig {
    QString printer;
    std::optional<Side> side;
    QString templateLeft;
    QString templateRight;
    QString options;
};

struct ConfigParse {
    std::optional<LabelConfig> config;
    QString error;  // "строка N: ...", when config is empty
};

ConfigParse parseConfig(const QString& text);
