// Waiting on several reads at once.

// Awaits every promise of a record together; answers the record of their values.
export async function allOf<T extends object>(reads: { [K in keyof T]: Promise<T[K]> }): Promise<T> {
  const keys = Object.keys(reads) as (keyof T)[];
  const values = await Promise.all(keys.map((key) => reads[key]));
  return Object.fromEntries(keys.map((key, i) => [key, values[i]])) as T;
}
