// Start-up cases of credentials and user namespaces: what the case files share.
#pragma once

// The initial user's charge of user namespaces once released namespaces have gone (they go
// from work items after their credentials' grace period): waits until it is back at before,
// or about half a second.
int userns_charges_settle(int before);
