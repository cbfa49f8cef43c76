// Reading the words of the command line: the numbers that verbs take, and
// each verb's check of its own arguments, which fills in the request. Pure
// text work: nothing here looks for a player, so it runs in-process in the
// unit tests as well.
#pragma once

#include <string>

#include "tools/remotectl/request.h"

enum class Parsed { Ok, Bad, OutOfRange };

// ASCII letters in lower case: option values such as On, NONE.
std::string Lowercase(std::string text);

// Digits only, at most INT_MAX.
Parsed ParseIndex(const std::string& text, long long& value);

// N, +N, -N, N+ or N-, where N is digits with or without a decimal point
// and its whole part at most INT_MAX.
Parsed ParseAmount(const std::string& text, Amount& amount);

// A 32-bit value for send: decimal, 0x hexadecimal, or (when allowed) a
// negative decimal, which goes as its two's complement.
bool ParseMessageValue(const std::string& text, bool allowNegative, unsigned long& value);

long long Clamp(long long value, long long low, long long high);

// The verbs' checks, as the verb table names them: each reads
// request.arguments into the request's fields, or sets error and returns
// false.
bool CheckVolume(Request& request, std::string& error);    // fractions, 1 is full
bool CheckLevel(Request& request, std::string& error);     // whole levels of the player's scale
bool CheckPosition(Request& request, std::string& error);  // seconds
bool CheckSwitch(Request& request, std::string& error);    // shuffle, repeat
bool CheckLoop(Request& request, std::string& error);
bool CheckRating(Request& request, std::string& error);
bool CheckMetadata(Request& request, std::string& error);
bool CheckIndex(Request& request, std::string& error);  // play-entry
bool CheckSend(Request& request, std::string& error);
