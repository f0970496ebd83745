export default function App() {
  return (
    <main className="min-h-screen bg-gray-100 p-4 text-gray-900 dark:bg-neutral-950 dark:text-gray-100">
      <header className="mx-auto flex max-w-[720px] items-baseline gap-2 rounded-xl border border-gray-200 bg-white p-4 shadow-sm dark:border-neutral-800 dark:bg-neutral-900">
        <span className="font-bold">Tosvik</span>
        <span className="text-xs text-gray-500">v1.2.4</span>
      </header>
    </main>
  );
}
