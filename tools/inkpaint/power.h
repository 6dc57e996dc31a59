#pragma once

// The driver's power request on fd: on (non-zero) or sleep. Prints "fb ioctl(POWER ON) error
// (errno)" or "fb ioctl(POWER SLEEP) error (errno)" and returns false when it fails.
bool power_request(int fd, int on);

// Switches the controller's power on (on non-zero) or into sleep on a descriptor of its own.
// Returns 0 when done, 2 when the device cannot be opened or queried, 1 when the framebuffer
// memory cannot be mapped, 2 when the power request fails.
int power(int on);
