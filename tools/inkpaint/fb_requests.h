#pragma once

// Private requests of the e-paper framebuffer driver on "/dev/fb0".
constexpr unsigned long kPowerRequest = 0x46F6;  // by value: kPowerOn or kPowerSleep
constexpr unsigned long kSendPic = 0x4701;       // pic_request: take the area into the controller
constexpr unsigned long kUpdateScreen = 0x4702;  // pic_request: show the picture just taken
constexpr unsigned long kUpdatePic = 0x4700;     // pic_request: update the area from the controller

constexpr unsigned long kPowerOn = 1;
constexpr unsigned long kPowerSleep = 2;

constexpr const char* kFbDevice = "/dev/fb0";
