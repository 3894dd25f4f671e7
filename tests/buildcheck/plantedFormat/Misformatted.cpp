// Planted: written against the tree's format.
int  plantedMisformatted( int a ){return a;}
