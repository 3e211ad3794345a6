// Rational approximation: the fraction closest to a given one within numerator and
// denominator limits (clock dividers, baud rates).
#pragma once

void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
				 unsigned long max_numerator, unsigned long max_denominator,
				 unsigned long *best_numerator, unsigned long *best_denominator);
