// SPDX-FileCopyrightText: 2026 exitwatch developers
// SPDX-License-Identifier: MIT
// The cost reference for builds that /bin/true does not match: a program that
// does nothing, built and linked exactly as exitwatch is.
int main()
{
    return 0;
}
