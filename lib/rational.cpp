// Rational approximation by continued fractions: convergents, and at the limit the best
// semiconvergent.
#include <zantor/rational.h>

void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
				 unsigned long max_numerator, unsigned long max_denominator,
				 unsigned long *best_numerator, unsigned long *best_denominator)
{
	unsigned long n = given_numerator, d = given_denominator;
	// n1/d1 is the latest convergent, n0/d0 the one before.
	unsigned long n0 = 0, d1 = 0, n1 = 1, d0 = 1;

	while (d != 0) {
		unsigned long prev_d = d;
		unsigned long a = n / d;
		d = n % d;
		n = prev_d;

		unsigned long n2 = n0 + a * n1;
		unsigned long d2 = d0 + a * d1;
		if (n2 > max_numerator || d2 > max_denominator) {
			unsigned long t = ~0UL;
			if (d1)
				t = (max_denominator - d0) / d1;
			if (n1 && (max_numerator - n0) / n1 < t)
				t = (max_numerator - n0) / n1;
			// The semiconvergent wins when there is no previous convergent or it lies closer.
			if (!d1 || 2 * t > a || (2 * t == a && d0 * prev_d > d1 * d)) {
				n1 = n0 + t * n1;
				d1 = d0 + t * d1;
			}
			break;
		}
		n0 = n1;
		n1 = n2;
		d0 = d1;
		d1 = d2;
	}
	*best_numerator = n1;
	*best_denominator = d1;
}
